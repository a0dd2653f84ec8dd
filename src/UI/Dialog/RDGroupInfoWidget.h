#pragma once

#include "RDDevice.h"
#include "RDGroup.h"
#include "RDLocalize.h"
#include "RDLabel.h"
#include "RDToast.h"

#include <QVector>

class RDGroupEditor;

// The home screen's right-hand panel: the selected zone's fields beside the
// grid of its devices. It keeps the zone it shows (the panel zone, the
// baseline of the change test) and leaves storing to its owner through the
// request signals.
//
// Edits stay until they are stored: showing the same zone again while it has
// unsaved edits (a start, stop or play notification, a reload, a failed
// store) keeps every field the operator touched, and the more dialog's
// results wait beside the panel zone until the owner stores them and shows
// the result. The fields he did not touch show the new record, so that a
// change stored meanwhile (over HTTP, from a phone app) is not written back
// over by the next store of his edits.
class RDGroupInfoWidget : public RDToast, public RDLocalize
{
    Q_OBJECT
public:
    explicit RDGroupInfoWidget(QWidget *parent = nullptr);
    ~RDGroupInfoWidget() override;

    void setGroup(const RDGroup &group);
    RDGroup readGroup() const;
    bool isChanged(const RDGroup &group) const;
    RDGroup &group() { return m_group; }
    void updateDeviceStatus(const QVector<RDDevice> &devices);
    // Rebuilds the source choices and shows the panel zone in them again;
    // unsaved edits, the more dialog's waiting results among them, stay.
    void reloadSources();

    RDGroupEditor *editor() const { return m_editor; }

    void languageChanged() override;

signals:
    void requestLocalCall();
    void requestUpdateGroup();
    void requestUpdateDevice(RDDevice device);
    void requestChangeMedia(RDGroup group, QString media, int position);
    void requestUpdateGroupVolume(RDGroup group);

public slots:
    void onClickNewDevice();
    void onClickMenuCall();
    void onClickMenuModify();
    void onClickMenuDelete();
    void onClickDeviceCall(RDDevice device);
    void onClickDeviceModify(RDDevice device);
    void onClickDeviceDelete(RDDevice device);
    void onClickMoreButton(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isStarted() const { return m_group.started != 0; }
    // Enables the rows for the panel zone's run state.
    void applyRunState();
    // The same zone shown again over unsaved edits: the panel zone is the
    // new record already. Fields that `edited` (the edits read back) holds
    // as `before` (the previous panel zone) had them, what the run state
    // decides and the device names follow the new record; the rest keep
    // the edits.
    void keepEditsOver(const RDGroup &before, const RDGroup &edited);
    void onVolumeChanged(int value);

    RDGroup m_group;
    RDGroupEditor *m_editor;
    // The more dialog's last result not yet shown back by the owner.
    bool m_hasMoreEdits = false;
    RDGroup m_moreEdits;
};
