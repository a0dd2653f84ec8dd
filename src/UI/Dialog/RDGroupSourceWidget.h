#pragma once

#include "RDGroup.h"
#include "RDLocalize.h"
#include "RDWidget.h"

#include <QVector>

class QComboBox;
class RDGroupSourceMediaWidget;
class RDGroupSourcePrayWidget;
class RDGroupSourceSoundWidget;
class RDGroupSourceStreamWidget;
class RDLabel;
class RDPixmapWidget;

// Where a zone's sound comes from, in the zone editors: a choice of source
// kind over one page per kind (a sound device of the PC, a live radio
// address, a list of media files, prayer-time announcements). It loads every
// page from a zone and writes every page back into one, whichever kind is
// chosen.
//
// A stored zone's fields that the operator did not touch are written back as
// they were loaded, even where the pages cannot show them (a prayer zone
// while prayer support is off, an endpoint that is gone, an empty prayer
// location), so that merely viewing a zone never changes it. Once the
// operator has touched a field, what its page shows is saved, even when he
// went back to where the page started: a prayer zone shown as "Sound Device"
// whose choice was switched away and back is saved as "device". Touching any
// field of the page shown, or picking its entry again, chooses that page's
// source: a microphone checked on the "Sound Device" page of a prayer zone
// whose prayers are off stores a "device" zone.
//
// The source chosen is kept as chosen, whatever page a rebuilt choice shows
// afterwards. When the choice no longer offers it (prayer support switched
// off under a zone whose "Pray" page the operator had touched), the zone
// keeps its stored source, and the edits of the page that went away are
// dropped: a prayer zone stays a prayer zone with its stored prayer
// settings, however its stand-in page ("Sound Device") looks.
class RDGroupSourceWidget : public RDWidget, public RDLocalize
{
    Q_OBJECT
public:
    // Combo indexes and the source words stored for them.
    enum SourceIndex { SoundIndex = 0, StreamIndex = 1, MediaIndex = 2, PrayIndex = 3 };

    explicit RDGroupSourceWidget(QWidget *parent = nullptr);
    ~RDGroupSourceWidget() override;

    // What the operator touched since the last load, one flag per field the
    // pages save; `source` says that he chose a source that the choice still
    // offers (its word is the source of the edits' values).
    struct Touched
    {
        bool source = false;
        bool device = false;
        bool streamUrl = false;
        bool loopType = false;
        bool loopTimes = false;
        bool loopDuration = false;
        bool media = false;
        bool praySettings = false;
        bool prayFiles = false;
    };
    // The operator's edits: the fields as they would be saved, and which of
    // them he touched.
    struct Edits
    {
        RDGroup values;
        Touched touched;
    };

    void loadGroup(const RDGroup &group);
    // Shows a newer stored record of the zone under the operator's edits:
    // touched fields keep the edit and stay touched, the others show and
    // save what the record holds.
    void loadGroup(const RDGroup &group, const Edits &edits);
    Edits edits() const;
    void saveGroup(RDGroup &group) const;
    // Sets what a zone's run state decides and leaves the edits alone: a
    // running zone's source is read-only, and the media and prayer lists
    // mark what it plays (loadGroup does this too).
    void showRunState(const RDGroup &group);
    // Reads the prayer support setting again and rebuilds the source choice;
    // the choice and edits made since the last load stay, as far as the new
    // choice offers them.
    void reloadSources();
    bool prayEnabled() const { return m_prayEnable != 0; }

    QComboBox *sourceCombo() const { return m_combo; }
    RDGroupSourceSoundWidget *soundWidget() const { return m_sound; }
    RDGroupSourceStreamWidget *streamWidget() const { return m_stream; }
    RDGroupSourceMediaWidget *mediaWidget() const { return m_media; }
    RDGroupSourcePrayWidget *prayWidget() const { return m_pray; }

    void languageChanged() override;

signals:
    void switchMedia(QString media, int position);
    void mediaChanged();
    void prayChanged();

public slots:
    void onSourceChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The zone last loaded, and which of its fields the operator has
    // touched since.
    struct Loaded
    {
        bool stored = false;
        RDGroup group;
    };
    // loadGroup, which may leave a running test play of the address it
    // shows again alone.
    void load(const RDGroup &group, bool stopTestPlay);
    void fillCombo();
    void relayout();
    void setEditable(bool editable);
    void showPlayMarkers(const RDGroup &zone);
    QString sourceWord(int index) const;
    // The combo index that shows source `word` (any letter case), or -1 when
    // the choice does not offer it.
    int offeredIndex(const QString &word) const;
    // The operator chose the page at `index` by touching one of its fields,
    // when it is the page shown.
    void touchPage(int index);

    RDPixmapWidget *m_icon;
    RDLabel *m_caption;
    QComboBox *m_combo;
    RDWidget *m_separator;
    RDGroupSourceSoundWidget *m_sound;
    RDGroupSourceStreamWidget *m_stream;
    RDGroupSourceMediaWidget *m_media;
    RDGroupSourcePrayWidget *m_pray;
    int m_prayEnable = 0;
    Loaded m_loaded;
    // The fields touched since the last load; the choice of source is kept
    // in `m_chosen`, not in the flags.
    Touched m_touched;
    // The source word the operator chose since the last load (an entry
    // picked, or a field of the page shown touched); empty while he has
    // chosen none.
    QString m_chosen;
};
