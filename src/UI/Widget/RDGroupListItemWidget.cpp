/*
 * Draws one group tile: a cover picture or a live camera stream, with a centred play/pause button
 * and a bottom bar holding a source icon, the name, a start-reason icon and a delete button.
 * setGroup stores the group and calls applyBackground, which chooses between the scaled, cached
 * cover image and the player. relayout places every child and redraws the cover at the new size.
 * The player reports its status through the observer interface, possibly from another thread, so
 * the video and timer methods repost themselves to the tile's own thread before they touch widgets
 * or timers. On status 1 or 3 the stream is closed, and a single-shot timer reopens it after
 * reopenDelay(); any earlier pending timer is dropped first, so only one stays pending.
 */
#include "RDGroupListItemWidget.h"

#include "RDLabel.h"
#include "RDPixmapButton.h"
#include "RDPixmapCache.h"
#include "RDPixmapWidget.h"
#include "RDPixmapsButton.h"
#include "RDPlayer.h"
#include "RDVideoView.h"
#include "Velmar.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// Shared by every tile and read from onPlayerStatusChanged, which may run off the GUI thread, so
// it is atomic. The value is in milliseconds and starts at 5000.
std::atomic<int> g_reopenDelay{5000};

const QColor kSelectedBorder(2, 183, 44, 255);
const QColor kBorder(43, 43, 43, 160);
const char kDefaultPicture[] = ":/resources/group_bg.png";

// Source names are compared in lower case. A "device" source picks its icon by audioType, and any
// audioType other than 0 or 1 gets no icon. An empty path makes setGroup hide the icon by giving
// it size 0.
QString sourceIconPath(const RDGroup &group)
{
    const QString source = group.source.toLower();
    if (source == QLatin1String("device")) {
        if (group.audioType == 0)
            return QStringLiteral(":/resources/microphone_white.png");
        if (group.audioType == 1)
            return QStringLiteral(":/resources/speak_white.png");
        return QString();
    }
    if (source == QLatin1String("stream"))
        return QStringLiteral(":/resources/stream_white.png");
    if (source == QLatin1String("media"))
        return QStringLiteral(":/resources/media_white.png");
    if (source == QLatin1String("pray"))
        return QStringLiteral(":/resources/pray.png");
    return QString();
}

// A group that is not started never shows a reason icon, whatever its startType.
QString startReasonIconPath(const RDGroup &group)
{
    if (!group.started)
        return QString();
    const QString type = group.startType.toLower();
    if (type == QLatin1String("call conference") || type == QLatin1String("siptrunk"))
        return QStringLiteral(":/resources/call_white.png");
    if (type == QLatin1String("schedule"))
        return QStringLiteral(":/resources/schedule_white.png");
    if (type == QLatin1String("pray"))
        return QStringLiteral(":/resources/pray.png");
    return QString();
}

bool isCamera(const RDGroup &group)
{
    return group.backgroundType.compare(QLatin1String("video"), Qt::CaseInsensitive) == 0;
}

} // namespace

RDGroupListItemWidget::RDGroupListItemWidget(QWidget *parent)
    : RDWidget(parent)
{
    // Every child is placed in relayout, not here; the geometries stay unset until the first
    // resize or setGroup.
    initWidgetResources();
    m_content = new RDWidget(this);
    m_content->setBackgroundColor(Qt::white);
    m_content->setBorder(2, 3, kBorder);
    m_picture = new RDPixmapWidget(m_content);
    m_videoHolder = new RDWidget(m_content);
    m_videoHolder->hide();
    m_bar = new RDWidget(m_content);
    m_bar->setBackgroundColor(QColor(43, 43, 43, 160));
    m_playButton = new RDPixmapsButton(m_content);
    m_playButton->setPixmaps(QStringLiteral(":/resources/play_circled.png"),
                             QStringLiteral(":/resources/pause_circled.png"), 45);
    m_sourceIcon = new RDPixmapButton(m_bar);
    m_sourceIcon->setPixmap(QStringLiteral(":/resources/speak_white.png"), 15);
    m_name = new RDLabel(m_bar);
    m_name->setTextColor(Qt::white);
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_startReasonIcon = new RDPixmapButton(m_bar);
    m_startReasonIcon->setPixmap(QString(), 0);
    m_deleteButton = new RDPixmapButton(m_bar);
    m_deleteButton->setPixmap(QStringLiteral(":/resources/trash.png"), 20);
    m_fullScreenButton = new RDPixmapButton(m_content);
    m_fullScreenButton->setPixmap(QStringLiteral(":/resources/fullscreen.png"), 20);
    m_fullScreenButton->hide();

    // The player has no Qt parent, so the destructor deletes it. Its volume is 0, so camera
    // streams play silently.
    m_player = new RDPlayer();
    m_player->setTimeout(20.0);
    m_player->setVolume(0.0);
    m_player->setObserver(this);

    connect(m_playButton, &RDPixmapsButton::clicked, this, [this] { emit startClicked(this); });
    connect(m_deleteButton, &RDPixmapButton::clicked, this, [this] { emit deleteClicked(this); });
    connect(m_fullScreenButton, &RDPixmapButton::clicked, this, [this] { emit videoClicked(this); });
}

RDGroupListItemWidget::~RDGroupListItemWidget()
{
    // The pending reopen timer goes first so that it cannot fire into a half-destroyed tile. The
    // view is detached from the player before the player is deleted; the view itself is a child
    // widget and Qt deletes it.
    stopOpenVideoTimer();
    m_player->stop();
    m_player->setVideoView(nullptr);
    delete m_player;
}

int RDGroupListItemWidget::reopenDelay()
{
    return g_reopenDelay.load();
}

void RDGroupListItemWidget::setReopenDelayForTesting(int milliseconds)
{
    g_reopenDelay.store(milliseconds);
}

// Scales the image to cover w×h, keeping its aspect ratio, and crops the middle. For example, a
// 1600×900 image into 320×240: 1600·240 = 384000 > 900·320 = 288000, so the image scales to
// 426×240 and the crop starts at x = (426−320)/2 = 53. The products use qint64 so that large sizes
// don't overflow. When a size is zero or the file fails to load, a null pixmap is returned and
// nothing is cached.
QPixmap RDGroupListItemWidget::coverPixmap(const QString &path, int w, int h)
{
    QPixmap cached = findCachedPixmap(path, w, h);
    if (!cached.isNull())
        return cached;
    QPixmap result;
    const QPixmap image(path);
    if (w > 0 && h > 0 && image.width() > 0 && image.height() > 0) {
        const qint64 iw = image.width();
        const qint64 ih = image.height();
        if (iw * h <= ih * w) {
            const int scaledHeight = int(ih * w / iw);
            result = image.scaled(w, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .copy(0, (scaledHeight - h) / 2, w, h);
        } else {
            const int scaledWidth = int(iw * h / ih);
            result = image.scaled(scaledWidth, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .copy((scaledWidth - w) / 2, 0, w, h);
        }
        cachePixmap(path, result);
    }
    return result;
}

void RDGroupListItemWidget::setGroup(const RDGroup &group)
{
    m_group = group;
    applyBackground();
    m_name->setText(m_group.name.isEmpty() ? m_group.conference : m_group.name);
    const QString source = sourceIconPath(m_group);
    m_sourceIcon->setPixmap(source, source.isEmpty() ? 0 : 15);
    // Any non-zero started counts as playing and shows the pause face.
    m_playButton->setChecked(m_group.started != 0);
    const QString reason = startReasonIconPath(m_group);
    m_startReasonIcon->setPixmap(reason, reason.isEmpty() ? 0 : 15);
    relayout();
    update();
}

void RDGroupListItemWidget::setSelected(bool selected)
{
    m_selected = selected;
    m_content->setBackgroundColor(Qt::white);
    // Only the border colour marks the selection; the size arguments match the constructor's.
    m_content->setBorder(2, 3, selected ? kSelectedBorder : kBorder);
    m_content->update();
}

QString RDGroupListItemWidget::pictureFile() const
{
    // An image background is used only when it names a file. Any other background type, or an
    // empty name, falls back to the bundled picture.
    if (m_group.backgroundType.compare(QLatin1String("image"), Qt::CaseInsensitive) == 0
        && !m_group.backgroundImage.isEmpty())
        return QStringLiteral("%1/%2").arg(Velmar::backgroundDir(), m_group.backgroundImage);
    return QString::fromLatin1(kDefaultPicture);
}

void RDGroupListItemWidget::applyBackground()
{
    // Only a video background with a non-empty sub-stream URL shows the camera. Anything else
    // shows the cover picture.
    const QString url = m_group.subStreamUrl();
    if (isCamera(m_group) && !url.isEmpty()) {
        m_fullScreenButton->show();
        m_picture->hide();
        // The zone is shown again on every reload: a camera whose address
        // is the same plays on (or keeps its pending reopen) untouched.
        if (url == m_currentUrl && (m_player->isInputRunning() || m_openVideoTimer)) {
            m_videoHolder->show();
            return;
        }
        stopVideo();
        playUrl(url);
        return;
    }
    // Whatever played before stops, and no reopen stays pending for a zone
    // that no longer shows a camera.
    stopVideo();
    m_fullScreenButton->hide();
    if (m_videoView)
        m_videoView->hide();
    m_videoHolder->hide();
    m_picture->show();
    m_picture->setPixmap(coverPixmap(pictureFile(), m_picture->width(), m_picture->height()));
}

// Clearing m_currentUrl makes the next playUrl open the stream afresh, even for the same address.
void RDGroupListItemWidget::stopVideo()
{
    stopOpenVideoTimer();
    if (m_player->isInputRunning())
        m_player->stop();
    if (m_videoView)
        m_videoView->hide();
    m_currentUrl.clear();
}

void RDGroupListItemWidget::playUrl(const QString &url)
{
    // The view is created on the first play and then reused. It fills the holder, and the player
    // draws into it.
    if (!m_videoView) {
        m_videoView = new RDVideoView(m_videoHolder);
        m_videoView->QWidget::setGeometry(0, 0, m_videoHolder->width(), m_videoHolder->height());
        m_player->setVideoView(m_videoView);
    }
    m_videoHolder->show();
    stopOpenVideoTimer();
    // Reached when openVideo retries an address that is still playing: the player is flushed
    // instead of reopened.
    if (url == m_currentUrl && m_player->isPlaying()) {
        m_player->flush();
        return;
    }
    if (m_player->isInputRunning())
        m_player->stop();
    m_videoView->clear();
    // A negative return means the open failed. The tile forgets the address and hides the view. No
    // reopen is scheduled from here, only from a status report.
    if (m_player->play(url) < 0) {
        m_currentUrl.clear();
        m_player->stop();
        m_videoView->hide();
        return;
    }
    m_currentUrl = url;
    // The view is cleared again after the open, so no leftover frame shows before the new stream's
    // first one.
    m_videoView->clear();
    m_videoView->show();
}

bool RDGroupListItemWidget::onGuiThread() const
{
    return thread() == QThread::currentThread();
}

void RDGroupListItemWidget::onPlayerStatusChanged(int status, double current, double total)
{
    Q_UNUSED(current);
    Q_UNUSED(total);
    // Statuses other than 1 and 3 are ignored. The close and the timer start both repost
    // themselves when called off the GUI thread.
    if (status != 1 && status != 3)
        return;
    closeVideo();
    startOpenVideoTimer(reopenDelay());
}

void RDGroupListItemWidget::startOpenVideoTimer(int timeout)
{
    // A QTimer must be created and started on the thread that owns the tile, so calls from the
    // player's thread are queued. That needs the method to be invocable by name.
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, "startOpenVideoTimer", Qt::QueuedConnection, Q_ARG(int, timeout));
        return;
    }
    // A failure reported twice (a read error and then the end of the
    // stream) leaves one reopen, not two.
    stopOpenVideoTimer();
    m_openVideoTimer = new QTimer(this);
    m_openVideoTimer->setSingleShot(true);
    connect(m_openVideoTimer, &QTimer::timeout, this, &RDGroupListItemWidget::invokeOpenVideo);
    m_openVideoTimer->start(timeout);
}

void RDGroupListItemWidget::stopOpenVideoTimer()
{
    // A call from another thread only queues the stop, so the timer can still fire before that
    // call runs.
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, "stopOpenVideoTimer", Qt::QueuedConnection);
        return;
    }
    if (!m_openVideoTimer)
        return;
    m_openVideoTimer->stop();
    delete m_openVideoTimer;
    m_openVideoTimer = nullptr;
}

void RDGroupListItemWidget::openVideo()
{
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, "openVideo", Qt::QueuedConnection);
        return;
    }
    const QString url = m_group.subStreamUrl();
    if (!url.isEmpty() && isCamera(m_group))
        playUrl(url);
}

void RDGroupListItemWidget::closeVideo()
{
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, "closeVideo", Qt::QueuedConnection);
        return;
    }
    if (m_videoView)
        m_videoView->clear();
    // Unlike stopVideo, this keeps m_currentUrl, so the reopen knows which address was playing.
    m_player->stop();
}

void RDGroupListItemWidget::invokeOpenVideo()
{
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(this, "openVideo", Qt::QueuedConnection);
        return;
    }
    // The timer that fired is let go first: it runs once, and is never
    // deleted while it is still delivering its own timeout.
    if (QTimer *timer = m_openVideoTimer) {
        m_openVideoTimer = nullptr;
        timer->stop();
        timer->deleteLater();
    }
    openVideo();
}

void RDGroupListItemWidget::mouseReleaseEvent(QMouseEvent *event)
{
    RDWidget::mouseReleaseEvent(event);
    // Clicks on the bar, which holds the delete button, are ignored. m_content sits at the tile's
    // origin, so the mapped point matches the bar's frame.
    const QPoint inContent = m_content->mapFrom(this, event->pos());
    if (m_bar->geometry().contains(inContent))
        return;
    if (event->button() == Qt::LeftButton)
        emit clicked(this);
    else if (event->button() == Qt::RightButton)
        emit rightClicked(this, event->pos());
}

void RDGroupListItemWidget::resizeEvent(QResizeEvent *event)
{
    RDWidget::resizeEvent(event);
    relayout();
}

void RDGroupListItemWidget::relayout()
{
    const int w = width();
    const int h = height();
    m_content->setGeometry(0, 0, w, h);
    const int cw = m_content->width();
    const int ch = m_content->height();
    m_picture->setGeometry(3, 3, cw - 6, ch - 6);
    m_videoHolder->setGeometry(3, 3, cw - 6, ch - 6);
    if (m_videoView)
        m_videoView->QWidget::setGeometry(0, 0, m_videoHolder->width(), m_videoHolder->height());
    // The bar is 25 px high, 3 px above the bottom edge. In a 200×150 tile it spans y 122–146,
    // with width 194.
    m_bar->setGeometry(3, ch - 28, cw - 6, 25);
    const int bh = m_bar->height();
    m_playButton->setGeometry((cw - 45) / 2, (ch - 45) / 2, 45, 45);
    m_sourceIcon->setGeometry(5, (bh - 15) / 2, 15, 15);
    const int r = m_sourceIcon->geometry().right();
    // QRect::right() is left + width − 1, so the name starts at 24 and is cw − 54 wide. That
    // leaves room for the reason icon and the delete button on its right.
    m_name->setGeometry(r + 5, (bh - 20) / 2, cw - r - 35, 20);
    m_deleteButton->setGeometry(m_bar->width() - 25, (bh - 20) / 2, 20, 20);
    m_startReasonIcon->setGeometry(m_deleteButton->geometry().left() - 20, (bh - 15) / 2, 15, 15);
    m_fullScreenButton->setGeometry(w - 23, 3, 20, 20);
    // The cover depends on the picture's size, so it is redrawn on each resize. The cache avoids
    // scaling again for a size already seen.
    m_picture->setPixmap(coverPixmap(pictureFile(), m_picture->width(), m_picture->height()));
}
