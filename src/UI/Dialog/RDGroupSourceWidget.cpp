/*
 * Audio-source selector for a zone. A choice offers sound device, live stream, media files and,
 * when prayer support is configured, prayer; each entry has a page, and all pages are stacked in
 * one rectangle with only the chosen one visible. Loading a zone fills every page and keeps it as
 * a baseline. Page signals then set per-field touched flags and the chosen source word. For a
 * stored zone, saveGroup writes touched fields from the pages and baseline values for the rest.
 * edits() and loadGroup(group, edits) carry touched fields over onto a newly shown record. The
 * prayer flag is read at construction and again by reloadSources.
 */
#include "RDGroupSourceWidget.h"

#include "RDConfigure.h"
#include "RDCoreDeviceGroups.h"
#include "RDFileListWidget.h"
#include "RDGroupSourceMediaWidget.h"
#include "RDGroupSourcePrayWidget.h"
#include "RDGroupSourceSoundWidget.h"
#include "RDGroupSourceStreamWidget.h"
#include "RDLabel.h"
#include "RDPixmapCache.h"
#include "RDPixmapsButton.h"
#include "RDPixmapWidget.h"
#include "RDPrayFileListWidget.h"
#include "RDPrayLocationLabel.h"
#include "RDWidgetStyle.h"
#include "Velmar.h"

#include <QComboBox>
#include <QLineEdit>

namespace {
// Reads the configured flag from a fresh RDConfigure on every call.
int readPrayEnable() { return RDConfigure().prayEnable(); }
}

RDGroupSourceWidget::RDGroupSourceWidget(QWidget *parent)
    : RDWidget(parent)
    , m_icon(new RDPixmapWidget(this))
    , m_caption(new RDLabel(this))
    , m_combo(new QComboBox(this))
    , m_separator(new RDWidget(this))
    , m_sound(new RDGroupSourceSoundWidget(this))
    , m_stream(new RDGroupSourceStreamWidget(this))
    , m_media(new RDGroupSourceMediaWidget(this))
    , m_pray(new RDGroupSourcePrayWidget(this))
    , m_prayEnable(readPrayEnable())
{
    m_icon->setPixmap(scaledPixmap(QStringLiteral(":/resources/audio_wave.svg"), 18));
    m_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_caption->setTextColor(Qt::black);
    applyComboBoxStyle(m_combo);
    m_separator->setBackgroundColor(QColor(170, 170, 170));
    // Fills the choice before any signal is connected.
    fillCombo();
    connect(m_media->fileList(), &RDFileListWidget::clickMedia, this, &RDGroupSourceWidget::switchMedia);
    connect(m_media->fileList(), &RDFileListWidget::mediaChanged, this, &RDGroupSourceWidget::mediaChanged);
    connect(m_pray, &RDGroupSourcePrayWidget::fileChanged, this, &RDGroupSourceWidget::prayChanged);
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RDGroupSourceWidget::onSourceChanged);

    // What the operator touches after a load; loading itself either blocks
    // these signals or clears the flags and the choice when it is done.
    const auto choose = [this](int index) { m_chosen = sourceWord(index); };
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, choose);
    // activated fires even when the current entry is picked again, so re-picking the shown source
    // still records it as chosen.
    connect(m_combo, QOverload<int>::of(&QComboBox::activated), this, choose);
    connect(m_sound->deviceGroups(), &RDCoreDeviceGroups::rowClicked, this, [this] {
        m_touched.device = true;
        touchPage(SoundIndex);
    });
    connect(m_stream->urlEdit(), &QLineEdit::textChanged, this, [this] {
        m_touched.streamUrl = true;
        touchPage(StreamIndex);
    });
    for (int i = 0; i < RDGroupSourceMediaWidget::RepeatCount; ++i) {
        connect(m_media->radio(RDGroupSourceMediaWidget::Repeat(i)), &RDPixmapsButton::clicked, this, [this] {
            // Radio clicks count only while the media page is editable.
            if (m_media->isEditable()) {
                m_touched.loopType = true;
                touchPage(MediaIndex);
            }
        });
    }
    connect(m_media->timesEdit(), &QLineEdit::textChanged, this, [this] {
        m_touched.loopTimes = true;
        touchPage(MediaIndex);
    });
    connect(m_media->durationEdit(), &QLineEdit::textChanged, this, [this] {
        m_touched.loopDuration = true;
        touchPage(MediaIndex);
    });
    connect(m_media->fileList(), &RDFileListWidget::mediaChanged, this, [this] {
        m_touched.media = true;
        touchPage(MediaIndex);
    });
    connect(m_pray->fileList(), &RDPrayFileListWidget::fileChanged, this, [this] {
        m_touched.prayFiles = true;
        touchPage(PrayIndex);
    });
    // This signal also fires for list changes forwarded by the prayer page; the comparison below
    // filters those out. Only settings that differ from the loaded zone set the flag, and changing
    // them back later does not clear it.
    connect(m_pray, &RDGroupSourcePrayWidget::fileChanged, this, [this] {
        const RDGroup &loaded = m_loaded.group;
        if (m_pray->location() != loaded.prayLocation || m_pray->method() != loaded.prayMethod
            || m_pray->school() != loaded.praySchool
            || m_pray->latitudeAdjustmentMethod() != loaded.prayLatitudeAdjustmentMethod) {
            m_touched.praySettings = true;
            touchPage(PrayIndex);
        }
    });
    // fillCombo already selected SoundIndex with signals blocked, so this call emits nothing.
    // onSourceChanged is therefore called directly to set which page is visible.
    m_combo->setCurrentIndex(SoundIndex);
    onSourceChanged(SoundIndex);
    languageChanged();
}

RDGroupSourceWidget::~RDGroupSourceWidget() = default;

void RDGroupSourceWidget::fillCombo()
{
    // Blocking signals keeps the clear and refill from running onSourceChanged or overwriting
    // m_chosen.
    const QSignalBlocker blocker(m_combo);
    m_combo->clear();
    m_combo->addItem(RDLocalize::text(QStringLiteral("Sound Device")));
    m_combo->addItem(RDLocalize::text(QStringLiteral("Live Radio")));
    m_combo->addItem(RDLocalize::text(QStringLiteral("Medium")));
    if (m_prayEnable)
        m_combo->addItem(RDLocalize::text(QStringLiteral("Pray")));
    m_combo->setCurrentIndex(SoundIndex);
}

void RDGroupSourceWidget::reloadSources()
{
    // The choice and edits are read with the entries offered until now, and
    // shown again over the zone loaded on the rebuilt choice, which drops
    // what it no longer offers.
    const Edits kept = edits();
    const RDGroup loaded = m_loaded.group;
    m_prayEnable = readPrayEnable();
    fillCombo();
    // A kept prayer edit is dropped here when prayer support has just been turned off.
    loadGroup(loaded, kept);
}

void RDGroupSourceWidget::onSourceChanged(int index)
{
    m_sound->setVisible(index == SoundIndex);
    m_stream->setVisible(index == StreamIndex);
    m_media->setVisible(index == MediaIndex);
    // The prayer page also stays hidden when prayer is off, even at PrayIndex.
    m_pray->setVisible(index == PrayIndex && m_prayEnable);
}

QString RDGroupSourceWidget::sourceWord(int index) const
{
    // Any unlisted index, including -1 from an emptied choice, gives "media".
    switch (index) {
    case SoundIndex:
        return QStringLiteral("device");
    case StreamIndex:
        return QStringLiteral("stream");
    case PrayIndex:
        return m_prayEnable ? QStringLiteral("pray") : QStringLiteral("media");
    default:
        return QStringLiteral("media");
    }
}

int RDGroupSourceWidget::offeredIndex(const QString &word) const
{
    // Matching ignores case. MediaIndex is checked before PrayIndex, so "media" always maps to
    // MediaIndex. An empty word, or "pray" with prayer off, gives -1.
    for (int index : {SoundIndex, StreamIndex, MediaIndex, PrayIndex}) {
        if (index == PrayIndex && !m_prayEnable)
            continue;
        if (word.compare(sourceWord(index), Qt::CaseInsensitive) == 0)
            return index;
    }
    return -1;
}

void RDGroupSourceWidget::touchPage(int index)
{
    // A field touched while another page is shown leaves m_chosen unchanged.
    if (m_combo->currentIndex() == index)
        m_chosen = sourceWord(index);
}

void RDGroupSourceWidget::loadGroup(const RDGroup &group)
{
    load(group, true);
}

void RDGroupSourceWidget::load(const RDGroup &group, bool stopTestPlay)
{
    // The copy's updated media and prayer files are both shown and kept as the baseline.
    RDGroup zone = group;
    zone.updateMedia();
    zone.updatePrayFiles();

    // Only started == 1 locks the pages; any other value leaves them editable.
    setEditable(zone.started != 1);

    // A source the choice does not offer ("pray" without prayer support, a
    // call's start type) shows the sound-device page.
    const int index = qMax(int(SoundIndex), offeredIndex(zone.source));
    {
        // The blocker stops the load from setting m_chosen through the combo's handlers.
        const QSignalBlocker blocker(m_combo);
        m_combo->setCurrentIndex(index);
    }
    onSourceChanged(index);

    Velmar *velmar = Velmar::instance();
    // Without a Velmar instance the device list is empty, but zone.audioId is still passed.
    m_sound->deviceGroups()->setDevices(velmar ? velmar->getAudioDevices() : QVector<RDCoreDevice>(), zone.audioId);

    // loadGroup(group) always stops a test play. The edits variant stops it only when the shown
    // address changes.
    if (stopTestPlay || m_stream->url() != zone.streamUrl)
        m_stream->stopPlay();
    m_stream->setUrl(zone.streamUrl);

    m_media->setLoopType(zone.mediumLoopType);
    m_media->setLoopTimes(zone.mediumLoopTimes);
    m_media->setLoopDuration(zone.mediumLoopDuration);
    m_media->fileList()->setFiles(zone.mediaList);

    m_pray->setSettings(zone.prayLocation, zone.prayMethod, zone.praySchool, zone.prayLatitudeAdjustmentMethod);
    // Today's times are computed from the settings set on the line above.
    m_pray->fileList()->setPrayDay(m_pray->today());
    m_pray->fileList()->setFiles(zone.prayFileList);

    showPlayMarkers(zone);

    m_loaded.stored = group.isValid();
    m_loaded.group = zone;
    // The page setters above can fire the textChanged and fileChanged handlers. Clearing the flags
    // and choice after them discards those.
    m_touched = Touched();
    m_chosen.clear();
}

void RDGroupSourceWidget::loadGroup(const RDGroup &group, const Edits &edits)
{
    Touched touched = edits.touched;
    const RDGroup &edited = edits.values;
    // A chosen source that the choice no longer offers gives way to the
    // stored one, whatever page stands in for it. Without prayer support the
    // "Pray" page is gone, and its edits with it: the zone keeps its stored
    // prayer settings and files.
    const int chosen = touched.source ? offeredIndex(edited.source) : -1;
    // Worked example: a chosen "pray" with prayer off gives offeredIndex -1, so the flag drops and
    // the record's source is shown.
    touched.source = chosen >= 0;
    if (!m_prayEnable) {
        touched.praySettings = false;
        touched.prayFiles = false;
    }
    // Touched fields are laid over the new record, and untouched ones show the record.
    RDGroup shown = group;
    if (touched.source)
        shown.source = edited.source;
    if (touched.device) {
        shown.audioType = edited.audioType;
        shown.audioId = edited.audioId;
        shown.audioName = edited.audioName;
    }
    if (touched.streamUrl)
        shown.streamUrl = edited.streamUrl;
    if (touched.loopType)
        shown.mediumLoopType = edited.mediumLoopType;
    if (touched.loopTimes)
        shown.mediumLoopTimes = edited.mediumLoopTimes;
    if (touched.loopDuration)
        shown.mediumLoopDuration = edited.mediumLoopDuration;
    if (touched.media) {
        shown.medium = edited.medium;
        shown.mediaList = edited.mediaList;
    }
    if (touched.praySettings) {
        shown.prayLocation = edited.prayLocation;
        shown.prayMethod = edited.prayMethod;
        shown.praySchool = edited.praySchool;
        shown.prayLatitudeAdjustmentMethod = edited.prayLatitudeAdjustmentMethod;
    }
    if (touched.prayFiles) {
        shown.prayFiles = edited.prayFiles;
        shown.prayFileList = edited.prayFileList;
    }
    // A test play of the address still shown goes on.
    load(shown, false);
    // Saving measures against the record, not against what was shown.
    RDGroup baseline = group;
    baseline.updateMedia();
    baseline.updatePrayFiles();
    // Replaces the shown group that load stored, so untouched fields later save the record's
    // values.
    m_loaded.group = baseline;
    // Restores the flags that load cleared. sourceWord normalises the chosen word's case.
    m_touched = touched;
    m_chosen = touched.source ? sourceWord(chosen) : QString();
}

RDGroupSourceWidget::Edits RDGroupSourceWidget::edits() const
{
    Edits edits;
    // Starting from the baseline, saveGroup overlays the page values for touched fields. For a new
    // zone, every page value is taken.
    edits.values = m_loaded.group;
    saveGroup(edits.values);
    edits.touched = m_touched;
    // The source counts as touched only while m_chosen is non-empty and still offered.
    edits.touched.source = offeredIndex(m_chosen) >= 0;
    return edits;
}

void RDGroupSourceWidget::showRunState(const RDGroup &group)
{
    // Updates the lock and the play markers without reloading any page.
    setEditable(group.started != 1);
    showPlayMarkers(group);
}

void RDGroupSourceWidget::setEditable(bool editable)
{
    m_combo->setEnabled(editable);
    m_sound->deviceGroups()->setEnabled(editable);
    m_stream->urlEdit()->setEnabled(editable);
    m_media->setEditable(editable);
    m_pray->locationBox()->setEnabled(editable);
    m_pray->fileList()->setEditable(editable);
}

void RDGroupSourceWidget::showPlayMarkers(const RDGroup &zone)
{
    const bool started = zone.started == 1;
    const double position = zone.currentPlayPosition();
    // Worked example: a started zone with startType "sipTrunk" or "call conference" gets both
    // markers cleared, since -1 means no marker.
    const bool mediaPlays = started && zone.startType != QLatin1String("call conference")
                            && zone.startType != QLatin1String("sipTrunk")
                            && zone.startType != QLatin1String("pray");
    if (mediaPlays)
        m_media->fileList()->setPlayIndex(zone.playIndex, position);
    else
        m_media->fileList()->setPlayIndex(-1, 0.0);
    const bool prayPlays =
        started && m_prayEnable && zone.startType.compare(QLatin1String("pray"), Qt::CaseInsensitive) == 0;
    if (prayPlays)
        m_pray->fileList()->setPlayIndex(zone.prayType, position);
    else
        m_pray->fileList()->setPlayIndex(-1, 0.0);
}

void RDGroupSourceWidget::saveGroup(RDGroup &group) const
{
    // For a stored zone, a field the operator has not touched since the
    // load keeps the loaded value; a touched one takes what its page shows.
    const bool keep = m_loaded.stored;
    const RDGroup &loaded = m_loaded.group;
    // true for a new zone, or for a field touched since the load.
    const auto shown = [keep](bool touched) { return !keep || touched; };

    // The source the operator chose, by its entry or by touching a field of
    // the page shown, as long as the choice offers it; a new zone takes the
    // page shown.
    if (!keep)
        group.source = sourceWord(m_combo->currentIndex());
    else
        group.source = offeredIndex(m_chosen) >= 0 ? m_chosen : loaded.source;

    if (shown(m_touched.media)) {
        group.setMedia(m_media->fileList()->files());
    } else {
        group.mediaList = loaded.mediaList;
        group.medium = loaded.medium;
    }
    group.mediumLoopType = shown(m_touched.loopType) ? m_media->loopType() : loaded.mediumLoopType;
    group.mediumLoopTimes = shown(m_touched.loopTimes) ? m_media->loopTimes() : loaded.mediumLoopTimes;
    group.mediumLoopDuration = shown(m_touched.loopDuration) ? m_media->loopDuration() : loaded.mediumLoopDuration;

    group.streamUrl = shown(m_touched.streamUrl) ? m_stream->url() : loaded.streamUrl;

    if (shown(m_touched.device)) {
        const RDCoreDevice device = m_sound->deviceGroups()->selectedDevice();
        group.audioType = device.isNull() ? 0 : device.type();
        group.audioId = device.id();
        group.audioName = device.name();
    } else {
        group.audioType = loaded.audioType;
        group.audioId = loaded.audioId;
        group.audioName = loaded.audioName;
    }

    if (shown(m_touched.praySettings)) {
        // queryLocation is used so that an empty box saves the placeholder location.
        group.prayLocation = m_pray->queryLocation();
        group.prayMethod = m_pray->method();
        group.praySchool = m_pray->school();
        group.prayLatitudeAdjustmentMethod = m_pray->latitudeAdjustmentMethod();
    } else {
        group.prayLocation = loaded.prayLocation;
        group.prayMethod = loaded.prayMethod;
        group.praySchool = loaded.praySchool;
        group.prayLatitudeAdjustmentMethod = loaded.prayLatitudeAdjustmentMethod;
    }

    if (shown(m_touched.prayFiles)) {
        group.setPrayFiles(m_pray->fileList()->files());
    } else {
        group.prayFileList = loaded.prayFileList;
        group.prayFiles = loaded.prayFiles;
    }
}

void RDGroupSourceWidget::languageChanged()
{
    m_caption->setText(RDLocalize::text(QStringLiteral("Audio Source")));
    const char *const items[] = {"Sound Device", "Live Radio", "Medium", "Pray"};
    // The texts follow fillCombo's order, and i < count skips "Pray" when that entry was not
    // added.
    for (int i = 0; i < m_combo->count() && i < 4; ++i)
        m_combo->setItemText(i, RDLocalize::text(QString::fromLatin1(items[i])));
    relayout();
}

void RDGroupSourceWidget::resizeEvent(QResizeEvent *event)
{
    RDWidget::resizeEvent(event);
    relayout();
}

void RDGroupSourceWidget::relayout()
{
    const int w = width();
    const int h = height();
    // The caption takes half the width, more when its text needs it (larger
    // fonts, longer translations), leaving the choice at least 90 px.
    const int captionText = m_caption->fontMetrics().horizontalAdvance(m_caption->text()) + 4;
    // Worked example: with w == 256 and a caption needing 90 px, split = max(128, min(122, 146)) =
    // 128, and the choice gets 108 px. With a caption needing 154 px, split = 146 and the choice
    // gets 90 px.
    const int split = qMax(w / 2, qMin(32 + captionText, w - 110));
    m_icon->setGeometry(10, 6, 18, 18);
    m_caption->setGeometry(32, 4, qMax(0, split - 32), 22);
    m_combo->setGeometry(split + 10, 4, qMax(0, w - split - 20), 22);
    m_separator->setGeometry(5, m_caption->geometry().bottom() + 1 + 5, qMax(0, w - 10), 1);
    // The caption ends at y 25, so the separator is at 31 and the pages start at 37 with height h
    // - 42.
    const int top = m_separator->geometry().bottom() + 1 + 5;
    const QRect page(0, top, w, qMax(0, h - top - 5));
    m_sound->setGeometry(page);
    m_stream->setGeometry(page);
    m_media->setGeometry(page);
    m_pray->setGeometry(page);
}
