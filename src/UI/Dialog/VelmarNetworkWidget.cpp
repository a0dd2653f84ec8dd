/*
 * A settings page for the SIP network: local IP and netmask, SIP server and trunk ports, the NAT
 * IP, the audio codecs and the RTP port range. load() copies the running values from FSManager
 * into the fields. The NAT box is stored as soon as it is toggled. The Select button only fills
 * the IP fields from a chosen adapter. Save checks every field, stores all keys in one commit, and
 * asks for a restart when FSManager reports a change. If the operator accepts, FSRestartDialog
 * runs the restart with the collected network.
 */
#include "VelmarNetworkWidget.h"

#include "FSManager.h"
#include "FSRestartDialog.h"
#include "PAAlertDialog.h"
#include "RDConfigure.h"
#include "RDLabel.h"
#include "RDNetworkAdapter.h"
#include "RDNetworkSelectDialog.h"
#include "RDSocket.h"
#include "RDUtils.h"
#include "RDWidget.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace {

// The index into this array identifies a codec; m_codecs and m_codecLabels use the same index.
const char *const kCodecNames[4] = {"PCMU", "PCMA", "G722", "OPUS"};
// Order of the stored list, whatever order the boxes stand in.
const int kStoredOrder[4] = {3, 2, 0, 1};
// Order on screen.
const int kScreenOrder[4] = {3, 2, 0, 1};

// A port field's value, 0 when it is not a number in 1..65535.
int portOf(const QLineEdit *edit)
{
    // Example: " 5060 " gives 5060 after trimming; "0", "abc" and "70000" all give 0.
    bool ok = false;
    const int port = edit->text().trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// Buttons are theme-coloured labels with white text.
RDLabel *button(QWidget *parent)
{
    auto *b = new RDLabel(parent);
    b->setBackgroundColor(rdThemeColor());
    b->setTextColor(Qt::white);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

VelmarNetworkWidget::VelmarNetworkWidget(QWidget *parent)
    : RDToast(parent)
    , m_localIpCaption(new QLabel(this))
    , m_localIp(new QLineEdit(this))
    , m_select(button(this))
    , m_netmaskCaption(new QLabel(this))
    , m_netmask(new QLineEdit(this))
    , m_internalPortCaption(new QLabel(this))
    , m_internalPort(new QLineEdit(this))
    , m_nat(new QCheckBox(this))
    , m_natCaption(new RDLabel(this))
    , m_natIp(new QLineEdit(this))
    , m_externalPortCaption(new QLabel(this))
    , m_externalPort(new QLineEdit(this))
    , m_codecCaption(new QLabel(this))
    , m_rtpCaption(new QLabel(this))
    , m_separator(new RDWidget(this))
    , m_rtpStart(new QLineEdit(this))
    , m_rtpEnd(new QLineEdit(this))
    , m_save(button(this))
{
    // The NAT caption is clickable and black while NAT is on.
    m_natCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_natCaption->setTextColor(QColor(0, 0, 0));
    m_natCaption->setCursor(Qt::PointingHandCursor);
    m_codecCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One check box and one name label per codec, at kCodecNames' index.
    for (int i = 0; i < 4; ++i) {
        m_codecs[i] = new QCheckBox(this);
        m_codecLabels[i] = new QLabel(this);
    }
    m_separator->setBackgroundColor(QColor(0, 0, 0));
    m_save->setObjectName(QStringLiteral("save"));
    m_select->setObjectName(QStringLiteral("select"));

    // Sets the captions before the first layout measures them.
    VelmarNetworkWidget::languageChanged();

    connect(m_save, &RDLabel::clicked, this, &VelmarNetworkWidget::onClickOKButton);
    connect(m_select, &RDLabel::clicked, this, &VelmarNetworkWidget::onClickSelectButton);
    connect(m_nat, &QCheckBox::toggled, this, &VelmarNetworkWidget::onNatToggled);
    // Clicking the caption flips the box. The toggled signal then stores it through onNatToggled.
    connect(m_natCaption, &RDLabel::clicked, this, [this] { m_nat->setChecked(!m_nat->isChecked()); });
}

VelmarNetworkWidget::~VelmarNetworkWidget() = default;

QString VelmarNetworkWidget::codecList() const
{
    QStringList names;
    // Names follow kStoredOrder, not box order. With PCMU and OPUS checked the result is
    // "OPUS,PCMU". With none checked it is empty, which Save rejects.
    for (int i : kStoredOrder) {
        if (m_codecs[i]->isChecked())
            names << QLatin1String(kCodecNames[i]);
    }
    return names.join(QLatin1Char(','));
}

void VelmarNetworkWidget::load()
{
    FSManager *manager = FSManager::instance();
    if (!manager)
        return;
    m_localIp->setText(manager->internalIp());
    m_netmask->setText(manager->internalNetmask());
    m_internalPort->setText(QString::number(manager->internalPort()));
    {
        // Blocked so that loading does not store the NAT flag again through onNatToggled. The
        // caption colour and field state are therefore set by hand below.
        const QSignalBlocker block(m_nat);
        m_nat->setChecked(manager->isNatEnabled());
    }
    m_natCaption->setTextColor(m_nat->isChecked() ? QColor(0, 0, 0) : QColor(128, 128, 128));
    m_natIp->setEnabled(m_nat->isChecked());
    m_natIp->setText(manager->externalIp());
    m_externalPort->setText(QString::number(manager->externalPort()));
    // Each box checks whether its name appears anywhere in the upper-cased list. Example:
    // "pcma,opus" checks PCMA and OPUS.
    const QString codecs = manager->sipCodecs().toUpper();
    for (int i = 0; i < 4; ++i)
        m_codecs[i]->setChecked(codecs.contains(QLatin1String(kCodecNames[i])));
    m_rtpStart->setText(QString::number(manager->rtpStartPort()));
    m_rtpEnd->setText(QString::number(manager->rtpEndPort()));
}

void VelmarNetworkWidget::onNatToggled(bool checked)
{
    // Stored on the spot, apart from Save.
    RDConfigure conf;
    conf.setNatEnable(checked);
    if (!conf.stored()) {
        // The box shows what the next start would find.
        const QSignalBlocker block(m_nat);
        // Set back under a blocker, so the revert is not stored again.
        m_nat->setChecked(!checked);
        showToast(RDLocalize::text(QStringLiteral("Save Failure")), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
        return;
    }
    // The NAT IP field can be edited only while NAT is on.
    m_natCaption->setTextColor(checked ? QColor(0, 0, 0) : QColor(128, 128, 128));
    m_natIp->setEnabled(checked);
}

void VelmarNetworkWidget::onClickSelectButton()
{
    FSManager *manager = FSManager::instance();
    if (!manager)
        return;
    RDNetworkSelectDialog dialog;
    dialog.setNetworks(listNetworkAdapters());
    // Preselects the adapter the switch uses now.
    dialog.selectNetwork(manager->internalIp(), manager->internalNetmask());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const RDNetworkAdapter chosen = dialog.currentNetwork();
    // A cancelled dialog or an adapter with no address leaves the fields alone. Nothing is stored
    // until Save.
    if (chosen.ip.isEmpty())
        return;
    m_localIp->setText(chosen.ip);
    m_netmask->setText(chosen.netmask);
}

void VelmarNetworkWidget::onClickOKButton()
{
    FSManager *manager = FSManager::instance();
    if (!manager)
        return;
    // Shows any message at the bottom centre, refusals and the plain success message alike.
    auto refuse = [this](const QString &text) {
        showToast(text, Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
    };
    auto tr = [](const char *text) { return RDLocalize::text(QLatin1String(text)); };

    FSRestartDialog::Network n;
    n.internalIp = normalizeIpText(m_localIp->text().trimmed());
    n.internalNetmask = m_netmask->text().trimmed();
    n.natEnabled = m_nat->isChecked();
    // With NAT off the external IP is the internal one, so the NAT field's content is ignored.
    n.externalIp = n.natEnabled ? normalizeIpText(m_natIp->text().trimmed()) : n.internalIp;
    // Invalid port texts become 0, which the first checks below refuse.
    n.internalPort = portOf(m_internalPort);
    n.externalPort = portOf(m_externalPort);
    n.rtpStartPort = portOf(m_rtpStart);
    n.rtpEndPort = portOf(m_rtpEnd);
    n.sipCodecs = codecList();

    // Checks run in order and only the first failure is shown.
    if (!n.internalPort)
        return refuse(tr("Invalid SIP server port"));
    if (!n.externalPort)
        return refuse(tr("Invalid SIP trunk port"));
    if (!n.rtpStartPort)
        return refuse(tr("Invalid rtp start port"));
    if (!n.rtpEndPort)
        return refuse(tr("Invalid rtp end port"));
    if (!isValidIpAddress(n.internalIp))
        return refuse(tr("Invalid local ip"));
    if (!isValidIpAddress(n.externalIp))
        return refuse(tr("Invalid NAT IP"));
    if (n.internalPort == n.externalPort)
        return refuse(tr("SIP server port and SIP trunk port must differ"));
    // Example: with RTP 10000..20000, a SIP port of 15060 is refused, and 5060 passes.
    for (int port : {n.internalPort, n.externalPort}) {
        if (port >= n.rtpStartPort && port <= n.rtpEndPort)
            return refuse(tr("SIP ports must lie outside the RTP port range"));
    }
    // A port the running switch holds is busy by its own hand: only a port
    // that changes must be free.
    for (const auto &port : {std::make_pair(n.internalPort, manager->internalPort()),
                             std::make_pair(n.externalPort, manager->externalPort())}) {
        // Shows a message such as "Port 5070 Occupied" built from the translated words.
        if (port.first != port.second && !isTcpPortAvailable(static_cast<uint16_t>(port.first)))
            return refuse(QStringLiteral("%1 %2 %3").arg(tr("Port")).arg(port.first).arg(tr("Occupied")));
    }
    if (n.sipCodecs.isEmpty())
        return refuse(tr("Please select Audio Codec"));
    // When start is above end, the range check above could match no port, so this case lands here.
    if (n.rtpStartPort > n.rtpEndPort)
        return refuse(tr("RTP start port is larger than RTP end port"));

    {
        // All the keys or none: a part of them would mix two networks at
        // the next start.
        RDConfigure conf;
        // begin and commit store all eight keys together. A failed commit leaves the running
        // network untouched.
        conf.begin();
        conf.setSipInternalIp(n.internalIp);
        conf.setSipInternalNetmask(n.internalNetmask);
        conf.setSipInternalPort(n.internalPort);
        conf.setSipExternalIp(n.externalIp);
        conf.setSipExternalPort(n.externalPort);
        conf.setSipCodecs(n.sipCodecs);
        conf.setRtpStartPort(n.rtpStartPort);
        conf.setRtpEndPort(n.rtpEndPort);
        if (!conf.commit())
            return refuse(tr("Save Failure"));
    }

    // When FSManager sees no difference from what runs, the save is simply confirmed.
    if (!manager->isNetworkChanged(n.internalIp, n.internalNetmask, n.internalPort, n.natEnabled, n.externalIp,
                                   n.externalPort, n.sipCodecs, n.rtpStartPort, n.rtpEndPort)) {
        refuse(tr("Save Success"));
        return;
    }
    PAAlertDialog alert;
    // One text with its line break; a language file cannot hold a line
    // break in a key, so the text shows as written here.
    alert.setMessage(tr("The settings will take effect after the software is restarted.\nRestart now?"));
    // Any result other than 1 leaves the new values stored for the next start without restarting.
    if (alert.exec() != 1)
        return;
    // The SIP layer and the switch are swapped on the restart worker while
    // both are stopped, never under the feet of their users.
    FSRestartDialog restart(nullptr, FSRestartDialog::networkRestart(n));
    // The worker starts before the modal exec, which then stays open while it runs.
    restart.startRestartThread();
    restart.exec();
}

void VelmarNetworkWidget::languageChanged()
{
    m_localIpCaption->setText(RDLocalize::text(QStringLiteral("Local IP")));
    m_select->setText(RDLocalize::text(QStringLiteral("Select")));
    m_netmaskCaption->setText(RDLocalize::text(QStringLiteral("Local Netmask")));
    m_internalPortCaption->setText(RDLocalize::text(QStringLiteral("SIP Server Port")));
    m_natCaption->setText(RDLocalize::text(QStringLiteral("NAT IP")));
    m_externalPortCaption->setText(RDLocalize::text(QStringLiteral("SIP Trunk Port")));
    m_codecCaption->setText(RDLocalize::text(QStringLiteral("Audio Codec Settings")));
    m_rtpCaption->setText(RDLocalize::text(QStringLiteral("RTP Port")));
    m_save->setText(RDLocalize::text(QStringLiteral("Save")));
    // Codec names are shown as they are, in every language.
    for (int i = 0; i < 4; ++i)
        m_codecLabels[i]->setText(QLatin1String(kCodecNames[i]));
}

void VelmarNetworkWidget::resizeEvent(QResizeEvent *event)
{
    RDToast::resizeEvent(event);
    const int W = width();
    const int H = height();
    const QFontMetrics fm(font());
    int column = 0;
    // The caption column is as wide as the widest caption plus 25 px, so it follows the language.
    for (const QString &t : {m_localIpCaption->text(), m_netmaskCaption->text(), m_internalPortCaption->text(),
                             m_externalPortCaption->text(), m_natCaption->text()})
        column = std::max(column, fm.horizontalAdvance(t));
    column += 25;
    // Fields wide enough for a whole address or port in the default font.
    const int ipWidth = fm.horizontalAdvance(QStringLiteral("255.255.255.255")) + 16;
    const int portWidth = fm.horizontalAdvance(QStringLiteral("65535")) + 16;
    // Fields start 100 px right of the caption column.
    const int fieldX = 10 + column + 100;
    int y = 10;
    // Places a caption and its field in the current row, then moves 35 px down.
    auto row = [&](QWidget *captionWidget, QLineEdit *field, int fieldWidth) {
        captionWidget->setGeometry(10, y, column, 20);
        field->setGeometry(fieldX, y, fieldWidth, 20);
        y += 35;
    };
    row(m_localIpCaption, m_localIp, ipWidth);
    // Select stands 20 px right of the IP field, padded 10 px on each side of its text.
    m_select->setGeometry(fieldX + ipWidth + 20, 8, fm.horizontalAdvance(m_select->text()) + 20, 24);
    row(m_netmaskCaption, m_netmask, ipWidth);
    row(m_internalPortCaption, m_internalPort, portWidth);
    row(m_externalPortCaption, m_externalPort, portWidth);
    m_nat->setGeometry(10, y, 20, 20);
    // The NAT caption starts right of its box and ends at the field column.
    m_natCaption->setGeometry(35, y, column - 25, 20);
    m_natIp->setGeometry(fieldX, y, ipWidth, 20);
    y += 35;
    m_codecCaption->setGeometry(10, y, W - 20, 20);
    y += 25;
    int x = 10;
    // Codec boxes stand 100 px apart, left to right, in kScreenOrder.
    for (int i : kScreenOrder) {
        m_codecs[i]->setGeometry(x, y, 20, 20);
        m_codecLabels[i]->setGeometry(x + 30, y, 60, 20);
        x += 100;
    }
    y += 35;
    const int rtpCaptionWidth = fm.horizontalAdvance(m_rtpCaption->text()) + 10;
    m_rtpCaption->setGeometry(10, y, rtpCaptionWidth, 20);
    m_rtpStart->setGeometry(10 + rtpCaptionWidth + 20, y, portWidth, 20);
    // A 10 px black line at mid-height joins the two RTP fields.
    m_separator->setGeometry(m_rtpStart->geometry().right() + 1 + 10, y + 9, 10, 1);
    m_rtpEnd->setGeometry(m_separator->geometry().right() + 1 + 10, y, portWidth, 20);
    // Save is centred, 55 px above the bottom.
    m_save->setGeometry((W - 120) / 2, H - 55, 120, 25);
}
