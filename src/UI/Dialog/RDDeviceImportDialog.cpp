/*
 * Lets the operator pick text files and hands each one to an RDDeviceListReader, which adds the
 * file's devices to those it already holds. After each read, and on each language change, the
 * three-column preview table is rebuilt from all the devices gathered so far. Upload only accepts
 * the dialog; the caller then reads devices() and refusedLines(). Nothing here stores a device.
 */
#include "RDDeviceImportDialog.h"

#include "RDLabel.h"
#include "RDModal.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

RDDeviceImportDialog::RDDeviceImportDialog(QWidget *parent)
    : RDBaseDialog(parent)
    , m_hint(new RDLabel(body()))
    , m_selectButton(new QPushButton(body()))
    , m_uploadButton(new QPushButton(body()))
    , m_table(new QTableWidget(body()))
{
    setObjectName(QStringLiteral("RDDeviceImportDialog"));
    m_hint->setTextColor(Qt::black);
    // The hint with its example is longer than the dialog is wide: two lines.
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap);
    // The smaller font lets the wrapped hint fit in the 30 px height that relayoutContents gives
    // it.
    QFont small = m_hint->font();
    small.setPixelSize(11);
    m_hint->setFont(small);
    m_selectButton->setObjectName(QStringLiteral("selectFileButton"));
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    m_table->setObjectName(QStringLiteral("previewTable"));
    // The table is a preview only: cells cannot be edited, so it shows exactly what will be handed
    // over.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    connect(m_selectButton, &QPushButton::clicked, this, &RDDeviceImportDialog::onSelectFile);
    // Upload accepts even when nothing was read; the caller then gets an empty device list.
    connect(m_uploadButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 400);
    RDDeviceImportDialog::languageChanged();
}

RDDeviceImportDialog::~RDDeviceImportDialog() = default;

void RDDeviceImportDialog::languageChanged()
{
    RDBaseDialog::languageChanged();
    m_hint->setText(QStringLiteral("%1, %2").arg(
        RDLocalize::text(QStringLiteral("Please select files, Each line is in Name + SIP number + password")),
        RDLocalize::text(QStringLiteral("eg. User;6000;mxq6000"))));
    m_selectButton->setText(RDLocalize::text(QStringLiteral("Select file")));
    m_uploadButton->setText(RDLocalize::text(QStringLiteral("Upload")));
    // Header texts are localized, so the table is rebuilt on a language change and not only after
    // a read.
    fillTable();
    relayout(width(), height());
}

void RDDeviceImportDialog::onSelectFile()
{
    // Several files can be picked, but only the first is read. Devices from earlier reads stay in
    // the reader, because readFile appends.
    const QStringList files = RDModal::getOpenFileNames(
        this, QString(), QString(), RDLocalize::text(QStringLiteral("Devices")) + QStringLiteral(" (*.txt *.config *.ini)"));
    if (!files.isEmpty())
        readFile(files.first());
}

bool RDDeviceImportDialog::readFile(const QString &path)
{
    // On failure the table is left as it was, still showing the devices from earlier files.
    if (!m_reader.readFile(path)) {
        showToast(RDLocalize::text(QStringLiteral("Can not open file")), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
        return false;
    }
    fillTable();
    return true;
}

void RDDeviceImportDialog::fillTable()
{
    // clear() drops items and header labels. With the counts zeroed, an empty reader leaves a
    // blank table with no header row.
    m_table->clear();
    m_table->setRowCount(0);
    m_table->setColumnCount(0);
    const QVector<RDDevice> &devices = m_reader.devices();
    if (devices.isEmpty())
        return;
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({RDLocalize::text(QStringLiteral("SIP Name")),
                                        RDLocalize::text(QStringLiteral("SIP Number")),
                                        RDLocalize::text(QStringLiteral("SIP Password"))});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setRowCount(devices.size());
    for (int row = 0; row < devices.size(); ++row) {
        const RDDevice &d = devices[row];
        m_table->setItem(row, 0, new QTableWidgetItem(d.name));
        m_table->setItem(row, 1, new QTableWidgetItem(d.number));
        m_table->setItem(row, 2, new QTableWidgetItem(d.password));
    }
}

void RDDeviceImportDialog::relayoutContents(int w, int h)
{
    m_hint->setGeometry(10, 3, w - 20, 30);
    // The two buttons split the width with a 10 px gap. For w = 560 each is 265 wide; Select
    // starts at x 10 and Upload at x 285.
    const int buttonWidth = w / 2 - 15;
    m_selectButton->setGeometry(10, 35, buttonWidth, 25);
    m_uploadButton->setGeometry(w / 2 + 5, 35, buttonWidth, 25);
    const int top = m_selectButton->geometry().bottom() + 5;
    // The table runs from 5 px below the buttons to 10 px above the bottom edge. std::max keeps
    // the height from going negative in a very short dialog.
    m_table->setGeometry(10, top, w - 20, std::max(0, h - 10 - top));
}
