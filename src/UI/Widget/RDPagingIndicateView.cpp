/*
 * Page bar: a row of at most 11 numbered page buttons around the current page, then an info view
 * that shows the page counter and may ask for a page, visible only from two pages. setPageCount
 * rebuilds the buttons. A click, an accepted go-to or setCurrentPage sets m_currentPage;
 * updateWindow then renumbers the buttons and relayout places them. Clicks and go-to requests
 * arrive queued, so they are checked against the state at the time they are handled.
 */
#include "RDPagingIndicateView.h"

#include "RDPagingInfoView.h"
#include "RDPagingItemView.h"

namespace {
const int kMaxButtons = 11;
}

RDPagingIndicateView::RDPagingIndicateView(QWidget *parent)
    : RDWidget(parent)
    , m_info(new RDPagingInfoView(this))
{
    // The queued clicked connection carries this pointer type, which must be registered for it.
    qRegisterMetaType<RDPagingItemView *>("RDPagingItemView*");
    connect(m_info, &RDPagingInfoView::gotoPage, this, &RDPagingIndicateView::onGotoPage, Qt::QueuedConnection);
    m_info->hide();
    updateWindow();
}

RDPagingIndicateView::~RDPagingIndicateView() = default;

void RDPagingIndicateView::setItemCount(int items, int pageSize)
{
    if (pageSize <= 0)
        pageSize = 1;
    // Rounds up, so 25 items at 10 a page give (25 + 9) / 10 = 3 pages. A non-positive page size
    // counts as 1 and negative items as 0.
    setPageCount((qMax(0, items) + pageSize - 1) / pageSize);
}

void RDPagingIndicateView::setPageCount(int count)
{
    m_pageCount = qMax(0, count);
    // The old buttons are deleted outright. Any click they had queued goes with them, and
    // onClickItemView rejects pointers no longer in the list.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    const int n = qMin(m_pageCount, kMaxButtons);
    for (int i = 0; i < n; ++i) {
        auto *button = new RDPagingItemView(this);
        // The queued click is posted to the button itself, so deleting the
        // button in a rebuild drops a click still waiting: a new button may
        // be given the old one's address, which would take the stale click.
        connect(button, &RDPagingItemView::clicked, button,
                [this](RDPagingItemView *view) { onClickItemView(view); }, Qt::QueuedConnection);
        button->show();
        m_buttons.append(button);
    }
    // A shorter list keeps the current page inside it; the owner hears of the move.
    const int last = qMax(0, m_pageCount - 1);
    const bool moved = m_currentPage > last;
    if (moved)
        m_currentPage = last;
    updateWindow();
    m_info->setVisible(m_pageCount >= 2);
    relayout();
    // Emitted queued, so it arrives after this call has finished the layout. The call is tied to
    // this widget and is dropped if the widget is destroyed first.
    if (moved)
        QMetaObject::invokeMethod(this, [this, page = m_currentPage] { emit currentPageChanged(page); },
                                  Qt::QueuedConnection);
}

QStringList RDPagingIndicateView::buttonLabels() const
{
    QStringList labels;
    for (RDPagingItemView *b : m_buttons)
        labels.append(b->label());
    return labels;
}

int RDPagingIndicateView::selectedButton() const
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i]->isSelected())
            return i;
    }
    return -1;
}

void RDPagingIndicateView::updateWindow()
{
    const int n = m_buttons.size();
    // Keeps the current page in the middle slot where it can. With 11 buttons and 20 pages, page 3
    // gives first 0, page 10 gives first 5 (pages 5 to 15), and page 17 gives first 9, the last 11
    // pages.
    const int half = (n - 1) / 2;
    int first;
    if (m_currentPage < half)
        first = 0;
    else if (m_currentPage < m_pageCount - (n - half - 1))
        first = m_currentPage - half;
    else
        first = m_pageCount - n;
    m_firstPage = qMax(0, first);
    for (int i = 0; i < n; ++i) {
        const int page = m_firstPage + i;
        m_buttons[i]->setPage(page, QString::number(page + 1), page == m_currentPage);
    }
    m_info->setCounter(m_currentPage + 1, m_pageCount);
}

QSize RDPagingIndicateView::sizeHint() const
{
    return QSize(qMin(m_pageCount, m_buttons.size()) * 35 + m_info->sizeHint().width(), 30);
}

void RDPagingIndicateView::languageChanged()
{
    m_info->retranslate();
    relayout();
}

void RDPagingIndicateView::resizeEvent(QResizeEvent *event)
{
    RDWidget::resizeEvent(event);
    relayout();
}

void RDPagingIndicateView::relayout()
{
    const int n = m_buttons.size();
    const int infoWidth = m_info->sizeHint().width();
    // Buttons are 30 px wide on a 35 px pitch, and the row with the info view is centred. Width
    // 500, 11 buttons and info 100 give x0 = (500 - 385 - 100) / 2 = 7.
    const int x0 = (width() - n * 35 - infoWidth) / 2;
    const int y = (height() - 30) / 2;
    for (int i = 0; i < n; ++i)
        m_buttons[i]->setGeometry(x0 + 35 * i, y, 30, 30);
    m_info->setGeometry(x0 + 35 * n, y, infoWidth, 30);
}

void RDPagingIndicateView::onClickItemView(RDPagingItemView *view)
{
    // The click was queued: the buttons may have been rebuilt since.
    if (!m_buttons.contains(view))
        return;
    m_currentPage = view->page();
    updateWindow();
    relayout();
    emit currentPageChanged(m_currentPage);
}

void RDPagingIndicateView::setCurrentPage(int page)
{
    // Clamped into 0 to page count - 1. Unlike a click or a go-to, this is not announced through
    // currentPageChanged.
    m_currentPage = qBound(0, page, qMax(0, m_pageCount - 1));
    updateWindow();
    relayout();
}

void RDPagingIndicateView::onGotoPage(int page)
{
    // Pages out of range are ignored and change nothing.
    if (page < 0 || page >= m_pageCount)
        return;
    m_currentPage = page;
    updateWindow();
    relayout();
    emit currentPageChanged(page);
}
