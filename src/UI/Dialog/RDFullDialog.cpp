/*
 * Draws a frameless dialog whose title bar and border come from m_frame, and moves and resizes it
 * from mouse input. A left press on the 4 px border or on a title widget first asks the platform
 * window for a system resize or move. If that is refused, the press point and geometry are stored,
 * and each move applies the mouse's total offset to them until release. Every size or window-state
 * change goes through relayout, which lays out the frame, then the title bar, then the contents.
 * The last two of these steps are virtual hooks for subclasses.
 */
#include "RDFullDialog.h"

#include "RDDialogButton.h"
#include "RDWidget.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

namespace {
// Width of the band along each edge that resizes the window. It also sets the least size of 2*4+1
// = 9 px that manual resizing keeps.
const int kBorder = 4;
}

RDFullDialog::RDFullDialog(QWidget *parent)
    : RDDialog(parent)
    , m_frame(this, true, QColor(242, 243, 245))
{
    // Without a system title bar or border, moving, resizing and the three buttons all have to be
    // handled here.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The contents widget covers the window up to its edges and takes the
    // plain mouse moves; hover moves reach the window through every child,
    // so the border's cursor follows them.
    setAttribute(Qt::WA_Hover);
    // The buttons go through virtual methods, so subclasses can change what close, minimize and
    // maximize do.
    connect(m_frame.close, &RDDialogButton::clicked, this, [this] { closeDialog(); });
    connect(m_frame.minimize, &RDDialogButton::clicked, this, [this] { minimizeDialog(); });
    connect(m_frame.maximize, &RDDialogButton::clicked, this, [this] { toggleMaximize(); });
    // The qualified call sets only the frame's texts; subclasses call their own languageChanged
    // from their constructors.
    RDFullDialog::languageChanged();
}

RDFullDialog::~RDFullDialog() = default;

void RDFullDialog::setContentsWidget(QWidget *widget)
{
    m_contentsWidget = widget;
    // The widget is placed under the body, so relayoutContents can stretch it from the body's 0,0.
    // A null widget is stored and then skipped.
    if (widget && widget->parentWidget() != m_frame.body)
        widget->setParent(m_frame.body);
    // Lays out at once, so the change shows without waiting for a resize.
    relayout(width(), height());
}

void RDFullDialog::setOuterMargin(int margin)
{
    m_outerMargin = margin;
    relayout(width(), height());
}

void RDFullDialog::languageChanged()
{
    m_frame.retranslate();
}

Qt::Edges RDFullDialog::resizeEdges(const QPoint &p, const QSize &size, bool maximized)
{
    if (maximized)
        return {};
    const int w = size.width();
    const int h = size.height();
    const int b = kBorder;
    // Corners are tested first, and the side bands start at b with height h - 2b, leaving the
    // corner squares out. Example: in an 800x600 window, (2, 300) lies in QRect(0, 4, 4, 592) and
    // gives LeftEdge, while (2, 2) gives top and left.
    if (QRect(0, 0, b, b).contains(p))
        return Qt::TopEdge | Qt::LeftEdge;
    if (QRect(0, b, b, h - 2 * b).contains(p))
        return Qt::LeftEdge;
    if (QRect(w - b, 0, b, b).contains(p))
        return Qt::TopEdge | Qt::RightEdge;
    if (QRect(w - b, b, b, h - 2 * b).contains(p))
        return Qt::RightEdge;
    if (QRect(b, 0, w - 2 * b, b).contains(p))
        return Qt::TopEdge;
    if (QRect(0, h - b, b, b).contains(p))
        return Qt::BottomEdge | Qt::LeftEdge;
    if (QRect(w - b, h - b, b, b).contains(p))
        return Qt::BottomEdge | Qt::RightEdge;
    if (QRect(b, h - b, w - 2 * b, b).contains(p))
        return Qt::BottomEdge;
    return {};
}

void RDFullDialog::relayout(int width, int height)
{
    // When maximized, the margin is dropped so the frame fills the screen.
    const int m = isMaximized() ? 0 : m_outerMargin;
    m_frame.relayout(width, height, m, contentsMargins());
    // The frame is laid out first because the title bar and body sizes passed to the hooks are
    // read back from it.
    relayoutTitleBar(m_frame.titleBar->width(), m_frame.titleBar->height());
    relayoutContents(m_frame.body->width(), m_frame.body->height());
}

void RDFullDialog::relayoutTitleBar(int, int) {}

void RDFullDialog::relayoutContents(int width, int height)
{
    // A QPointer: a contents widget deleted elsewhere reads as null and is skipped.
    if (m_contentsWidget)
        m_contentsWidget->setGeometry(0, 0, width, height);
}

void RDFullDialog::minimizeDialog()
{
    showMinimized();
}

void RDFullDialog::toggleMaximize()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void RDFullDialog::closeDialog()
{
    QWidget::close();
}

bool RDFullDialog::isTitleWidget(QWidget *widget)
{
    return m_frame.isTitleWidget(widget);
}

void RDFullDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    relayout(width(), height());
}

void RDFullDialog::closeEvent(QCloseEvent *event)
{
    closeDialog();
    event->accept();
}

void RDFullDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The outer margin goes and comes back with the maximized state.
    if (event->type() == QEvent::WindowStateChange)
        relayout(width(), height());
}

void RDFullDialog::mousePressEvent(QMouseEvent *event)
{
    QDialog::mousePressEvent(event);
    // Any press clears a drag left over from before.
    m_moving = false;
    m_edges = {};
    if (event->button() != Qt::LeftButton)
        return;
    // The border wins over the title: a press in the border band resizes even where the title bar
    // lies beneath it.
    const Qt::Edges edges = resizeEdges(event->pos(), size(), isMaximized());
    QWindow *window = windowHandle();
    if (edges) {
        // startSystemResize returns false where the platform can't do it; the manual resize then
        // takes over.
        if (window && window->startSystemResize(edges))
            return;
        m_edges = edges;
    } else if (isTitleWidget(childAt(event->pos()))) {
        if (window && window->startSystemMove())
            return;
        m_moving = true;
    } else {
        // Other presses start no drag and stay unaccepted.
        return;
    }
    event->accept();
    // The baseline for manual dragging. Each move applies the whole offset since the press, so
    // missed move events cause no drift.
    m_pressGlobal = event->globalPos();
    m_pressGeometry = geometry();
}

void RDFullDialog::mouseMoveEvent(QMouseEvent *event)
{
    QDialog::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint d = event->globalPos() - m_pressGlobal;
    if (m_moving) {
        move(m_pressGeometry.topLeft() + d);
        return;
    }
    if (!m_edges)
        return;
    QRect g = m_pressGeometry;
    const QSize least = minimumSize().expandedTo(QSize(2 * kBorder + 1, 2 * kBorder + 1));
    if (m_edges & Qt::LeftEdge)
        g.setLeft(qMin(g.left() + d.x(), g.right() - least.width() + 1));
    if (m_edges & Qt::RightEdge)
        g.setRight(qMax(g.right() + d.x(), g.left() + least.width() - 1));
    if (m_edges & Qt::TopEdge)
        g.setTop(qMin(g.top() + d.y(), g.bottom() - least.height() + 1));
    if (m_edges & Qt::BottomEdge)
        g.setBottom(qMax(g.bottom() + d.y(), g.top() + least.height() - 1));
    // One setGeometry moves and resizes together, so a left or top drag keeps the opposite edge
    // still.
    setGeometry(g);
}

bool RDFullDialog::event(QEvent *event)
{
    // The cursor follows hover moves (enabled by WA_Hover) only while no manual drag runs.
    if (event->type() == QEvent::HoverMove && !m_edges && !m_moving)
        shapeCursor(static_cast<QHoverEvent *>(event)->pos());
    return RDDialog::event(event);
}

void RDFullDialog::shapeCursor(const QPoint &pos)
{
    const Qt::Edges edges = resizeEdges(pos, size(), isMaximized());
    // Top-left and bottom-right take the falling diagonal; the other two corners take the rising
    // one.
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void RDFullDialog::mouseReleaseEvent(QMouseEvent *event)
{
    QDialog::mouseReleaseEvent(event);
    // Release ends any manual move or resize.
    m_moving = false;
    m_edges = {};
}
