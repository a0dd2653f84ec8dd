/*
 * Walks a widget tree and reports each visible caption whose text needs more room than its widget
 * gives it. captionMisfits feeds the root and every descendant to one Sweep. The Sweep picks a
 * check by the widget's class, measures the shown text with the widget's font, and takes the
 * available box from the widget's style or geometry. Any overflow in width or height appends a
 * CaptionMisfit named by class and object-name path. Boxes come from current geometry, so results
 * reflect the layout at the time of the call. describe turns one misfit into a readable line.
 */
#include "CaptionCheck.h"

#include "DornixVerticalTabStyle.h"
#include "RDHomeHeaderButton.h"
#include "RDLabel.h"
#include "RDVerticalTabStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QtMath>

namespace PaUiTest {

namespace {

// Names the widget plus at most one ancestor: the nearest one that has an object name, or root,
// whichever comes first. Unnamed ancestors are skipped, so a QLabel#title under an unnamed QFrame
// under QDialog#main gives "QDialog#main > QLabel#title".
QString nameOf(const QWidget *w, const QWidget *root)
{
    // Class name, followed by "#" and the object name only when one is set.
    auto one = [](const QWidget *x) {
        QString s = QString::fromLatin1(x->metaObject()->className());
        if (!x->objectName().isEmpty())
            s += QLatin1Char('#') + x->objectName();
        return s;
    };
    QString name = one(w);
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty() || p == root) {
            name = one(p) + QLatin1String(" > ") + name;
            if (p == root || !p->objectName().isEmpty())
                break;
        }
    }
    return name;
}

// The text as drawn: "&&" is an ampersand, a single "&" marks a mnemonic.
QString withoutMnemonics(const QString &text)
{
    QString shown;
    // Traces "Save && &Quit" to "Save & Quit": each "&" skips to the next character and keeps that
    // one. A lone trailing "&" has nothing after it and is kept.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

// The advance of the longest line, and the height of all lines.
QSize plainSize(const QFont &font, const QString &text)
{
    // For "ab\nabcd" the width is the advance of "abcd", while metrics.size counts both lines for
    // the height.
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        width = qMax(width, metrics.horizontalAdvance(line));
    return QSize(width, metrics.size(0, text).height());
}

// Collects misfits across one walk; root is used only to build names.
struct Sweep
{
    const QWidget *root;
    QVector<CaptionMisfit> misfits;

    // A caption exactly the size of its box fits; it must exceed the box in either dimension to
    // count.
    void check(const QWidget *w, const QString &text, const QSize &needed, const QRect &box)
    {
        if (needed.width() > box.width() || needed.height() > box.height())
            misfits.append({nameOf(w, root), text, needed, box});
    }

    void label(const QLabel *label)
    {
        const QString text = label->text();
        if (text.isEmpty())
            return;
        // The box is the contents rect shrunk by the margin on all four sides.
        QRect box = label->contentsRect();
        const int margin = label->margin();
        box.adjust(margin, margin, -margin, -margin);
        const QFontMetrics metrics(label->font());
        int indent = label->indent();
        // A negative indent on a framed label counts as half the advance of "x".
        if (indent < 0 && label->frameWidth() > 0)
            indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
        // The indent takes room only when the text is not horizontally centred.
        if (indent > 0 && !(label->alignment() & Qt::AlignHCenter))
            box.setWidth(box.width() - indent);
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich) {
            // Rich text is measured as a document with no margin, so needed matches the text
            // itself.
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setDocumentMargin(0);
            doc.setHtml(text);
            // The width must be set before reading the size, or the height would be for one
            // unwrapped line.
            if (label->wordWrap())
                doc.setTextWidth(box.width());
            // With wrapping, idealWidth still reports a word wider than the box, so an overlong
            // word is caught.
            const QSize needed(qCeil(label->wordWrap() ? doc.idealWidth() : doc.size().width()),
                               qCeil(doc.size().height()));
            check(label, doc.toPlainText(), needed, box);
            return;
        }
        // Only a label with a buddy treats "&" as a mnemonic; without one the ampersands are drawn
        // as written.
        const QString shown = label->buddy() ? withoutMnemonics(text) : text;
        if (label->wordWrap()) {
            // Laid out in the label's width: a word longer than the width
            // still sticks out, and the lines must fit its height.
            const QRect laid = metrics.boundingRect(QRect(0, 0, box.width(), 100000),
                                                    Qt::AlignLeft | Qt::TextWordWrap, shown);
            check(label, shown, laid.size(), box);
            return;
        }
        check(label, shown, plainSize(label->font(), shown), box);
    }

    void button(const QAbstractButton *b)
    {
        // The stripped text is measured, but the option below keeps the raw text, which the style
        // reads itself.
        const QString text = withoutMnemonics(b->text());
        if (text.isEmpty())
            return;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        QSize needed = plainSize(b->font(), text);
        // An icon adds its width plus 4 px of spacing in front of the text.
        if (!opt.icon.isNull())
            needed.rwidth() += opt.iconSize.width() + 4;
        // Button kinds not matched below are checked against their whole rect.
        QRect box = b->rect();
        if (qobject_cast<const QCheckBox *>(b)) {
            box = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
        } else if (qobject_cast<const QRadioButton *>(b)) {
            box = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, b);
        } else if (auto *push = qobject_cast<const QPushButton *>(b)) {
            if (push->isFlat())
                opt.features |= QStyleOptionButton::Flat;
            if (push->menu())
                opt.features |= QStyleOptionButton::HasMenu;
            box = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        } else if (auto *tool = qobject_cast<const QToolButton *>(b)) {
            // Icon-only tool buttons draw no text, so there is nothing to check.
            if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
                return;
            const int m = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            // The style's button margin is split evenly between opposite sides.
            box = b->rect().adjusted(m / 2, m / 2, -m / 2, -m / 2);
        }
        check(b, text, needed, box);
    }

    void combo(const QComboBox *cb)
    {
        // Editable combos show their text in a line edit, which is a separate child and not
        // checked here.
        if (cb->isEditable() || cb->currentText().isEmpty())
            return;
        QStyleOptionComboBox opt;
        opt.initFrom(cb);
        opt.editable = false;
        opt.frame = cb->hasFrame();
        opt.currentText = cb->currentText();
        opt.currentIcon = cb->itemIcon(cb->currentIndex());
        opt.iconSize = cb->iconSize();
        opt.subControls = QStyle::SC_All;
        const QRect box = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, cb);
        // The label is drawn 1 px inside the field, after the icon.
        QSize needed = plainSize(cb->font(), opt.currentText);
        needed.rwidth() += 2;
        // The current item's icon takes its width plus 4 px before the text.
        if (!opt.currentIcon.isNull())
            needed.rwidth() += opt.iconSize.width() + 4;
        check(cb, opt.currentText, needed, box);
    }

    void groupBox(const QGroupBox *g)
    {
        if (g->title().isEmpty())
            return;
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.lineWidth = 1;
        opt.textAlignment = g->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        // The check box and flat flag change where the style puts the label, so they must match
        // the group box.
        if (g->isCheckable())
            opt.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (g->isFlat())
            opt.features |= QStyleOptionFrame::Flat;
        const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // The style sizes the title's rect from the title itself (Fusion
        // from its ink, which can end a pixel short of its advance) and
        // draws it there: the title sticks out where the group box cuts
        // the rect the style gives it with room to spare.
        QStyleOptionGroupBox roomy = opt;
        // This width is wide enough that the style never cuts the label rect, so full.width() is
        // the width the title asks for.
        roomy.rect.setWidth(100000);
        const QRect full = g->style()->subControlRect(QStyle::CC_GroupBox, &roomy, QStyle::SC_GroupBoxLabel, g);
        const QString shown = withoutMnemonics(g->title());
        QSize needed = plainSize(g->font(), shown);
        needed.setWidth(full.width());
        // Clipping to the group box leaves only the part of the label rect that can actually be
        // shown.
        check(g, shown, needed, label.intersected(g->rect()));
    }

    // True when the bar, or a style wrapping it, is one of the two vertical tab styles that draw
    // label blocks.
    static bool drawsLabelBlocks(const QTabBar *bar)
    {
        auto ours = [](const QStyle *s) {
            return dynamic_cast<const RDVerticalTabStyle *>(s) || dynamic_cast<const DornixVerticalTabStyle *>(s);
        };
        if (ours(bar->style()))
            return true;
        // Under a style sheet the tab bar's own style is wrapped; it is
        // still the bar's child.
        for (const QStyle *s : bar->findChildren<QStyle *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (ours(s))
                return true;
        }
        return false;
    }

    void tabBar(const QTabBar *bar)
    {
        const bool blocks = drawsLabelBlocks(bar);
        const QFontMetrics metrics(bar->font());
        for (int i = 0; i < bar->count(); ++i) {
            const QString text = withoutMnemonics(bar->tabText(i));
            // Hidden tabs and tabs without text are skipped, but their indexes still count.
            if (text.isEmpty() || !bar->isTabVisible(i))
                continue;
            const QRect tab = bar->tabRect(i);
            QSize needed = plainSize(bar->font(), text);
            QRect box;
            if (blocks) {
                // The text is centred over the tab; on the selected tab it
                // stands on the block 6 px inside, and must stay on it.
                box = RDVerticalTabStyle::labelBlock(tab);
            } else {
                QStyleOptionTab opt;
                opt.initFrom(bar);
                opt.rect = tab;
                opt.text = bar->tabText(i);
                opt.shape = bar->shape();
                opt.icon = bar->tabIcon(i);
                opt.iconSize = bar->iconSize();
                box = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
                const bool vertical = bar->shape() == QTabBar::RoundedWest || bar->shape() == QTabBar::RoundedEast
                    || bar->shape() == QTabBar::TriangularWest || bar->shape() == QTabBar::TriangularEast;
                // On west and east shapes the text runs along the tab's height, so the rect's size
                // is transposed to compare with horizontal text.
                if (vertical)
                    box = QRect(box.topLeft(), box.size().transposed());
            }
            // The name gains the tab index, for example "QTabBar#tabs tab 2", so each tab is
            // reported on its own.
            if (needed.width() > box.width() || needed.height() > box.height())
                misfits.append({nameOf(bar, root) + QStringLiteral(" tab %1").arg(i), text, needed, box});
        }
    }

    void rdLabel(const RDLabel *label)
    {
        if (label->text().isEmpty())
            return;
        const QMargins m = label->margins();
        const QRect box = label->rect().marginsRemoved(m);
        QSize needed = plainSize(label->font(), label->text());
        // RDLabel keeps its wrap flag in the alignment; when it is set, the text is laid out in
        // the box width with those same flags.
        if (label->alignment() & Qt::TextWordWrap)
            needed = QFontMetrics(label->font())
                         .boundingRect(QRect(0, 0, box.width(), 100000), label->alignment(), label->text())
                         .size();
        check(label, label->text(), needed, box);
    }

    // The box is fixed geometry rather than style: a 130x30 button gives a 100x26 box at (25, 2).
    void headerButton(const RDHomeHeaderButton *b)
    {
        if (b->text().isEmpty())
            return;
        // The image takes the first 25 px; the text runs to 5 px short of
        // the right edge, 2 px inside top and bottom.
        check(b, b->text(), plainSize(b->font(), b->text()), QRect(25, 2, b->width() - 30, b->height() - 4));
    }

    void visit(const QWidget *w)
    {
        // isVisible is false when the widget or any ancestor is hidden, so whole hidden subtrees
        // drop out.
        if (!w->isVisible())
            return;
        // Each widget gets exactly one check, the first match in this order.
        if (auto *x = qobject_cast<const QLabel *>(w))
            label(x);
        else if (auto *x = qobject_cast<const QAbstractButton *>(w))
            button(x);
        else if (auto *x = qobject_cast<const QComboBox *>(w))
            combo(x);
        else if (auto *x = qobject_cast<const QGroupBox *>(w))
            groupBox(x);
        else if (auto *x = qobject_cast<const QTabBar *>(w))
            tabBar(x);
        else if (auto *x = qobject_cast<const RDLabel *>(w))
            rdLabel(x);
        else if (auto *x = qobject_cast<const RDHomeHeaderButton *>(w))
            headerButton(x);
    }
};

} // namespace

QVector<CaptionMisfit> captionMisfits(QWidget *root)
{
    // The root is visited first, then every descendant at any depth.
    Sweep sweep{root, {}};
    sweep.visit(root);
    for (const QWidget *w : root->findChildren<QWidget *>())
        sweep.visit(w);
    return sweep.misfits;
}

QString describe(const CaptionMisfit &misfit)
{
    // Formats a line such as: QPushButton#ok "OK" needs 40x16 in 30x20.
    return QStringLiteral("%1 \"%2\" needs %3x%4 in %5x%6")
        .arg(misfit.widget, misfit.text)
        .arg(misfit.needed.width())
        .arg(misfit.needed.height())
        .arg(misfit.box.width())
        .arg(misfit.box.height());
}

} // namespace PaUiTest
