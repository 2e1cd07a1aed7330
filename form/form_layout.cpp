/*
 * Computes pixel positions for groups and fields without touching any widget, writing the results
 * into their pos fields. layoutGroups packs the groups into rows by their percentage of the stage
 * width, calcControlsPosition stacks each group's fields in one or more columns, and the groups
 * then get their tops row by row. layoutGroups returns the total stage height.
 */
#include "form/form_layout.h"

#include "foundation/log.h"

#include <algorithm>

namespace zorv {

namespace {
const QString kLayout = QStringLiteral("layout");
}

int TFormLayout::roundHalfEven(long long n, long long d)
{
    // C++ division truncates toward zero; the correction turns it into floor division. For example
    // -5/2 gives q=-3 and r=1, and since q is odd the result rounds to -2.
    long long q = n / d;
    long long r = n % d;
    if (r < 0) { // floor division, so the remainder is in [0, d)
        q -= 1;
        r += d;
    }
    // A remainder of exactly half rounds to the even quotient: 5/2 gives 2 and 7/2 gives 4.
    if (2 * r > d || (2 * r == d && (q % 2 != 0)))
        q += 1;
    return static_cast<int>(q);
}

void TFormLayout::calcControlsPosition(LayoutGroup &group)
{
    if (!group.toRender)
        return;
    const int F = fieldMargin;
    const int S = fieldSpacing;
    const int C = std::max(1, group.uiColumns);
    const int M = group.posWidth - 2 * F;
    // Half of the usable width M is shared by the C columns, and each column then gives up (C-1)*F
    // for the gaps between columns.
    const int cw = roundHalfEven(M, C) - (C - 1) * F;

    // One column first: this also gives the total height the columns share.
    int top = 2 * F;
    int total = 0;
    for (LayoutField *f : group.items) {
        if (!f->toRender)
            continue;
        f->posWidth = cw;
        f->posLeft = F;
        f->posTop = top;
        f->posHeight = f->uiHeight;
        total += f->uiHeight + S;
        top += f->uiHeight + S;
    }
    group.posHeight = top + S;
    if (C <= 1)
        return;

    // Example with C = 2, three fields of height 30 and S = 0: total is 90 and h is 45. The second
    // field would end at 60, past 45, so it starts column two and the third follows it there; the
    // margins cancel out because top starts at 2F.
    const int h = total / C;
    int left = F;
    int rows = 0;
    int column = 0;
    int maxTop = 0;
    top = 2 * F;
    for (LayoutField *f : group.items) {
        if (!f->toRender)
            continue;
        // The last column takes whatever no longer fits in the others.
        if (f->posHeight + top > h + 2 * F && column < C - 1 && rows > 0) {
            top = 2 * F;
            rows = 0;
            column += 1;
            left += cw + F;
        }
        f->posLeft = left;
        f->posTop = top;
        top += f->posHeight + S;
        maxTop = std::max(maxTop, top);
        rows += 1;
    }
    group.posHeight = maxTop + S;
    LogCat(kLayout, QStringLiteral("calcControlsPosition: columns=%1 maxWidth=%2, colWidth=%3 colHeight=%4")
                        .arg(C)
                        .arg(M)
                        .arg(cw)
                        .arg(h));
}

int TFormLayout::layoutGroups(int stageWidth, const std::vector<LayoutGroup *> &groups)
{
    const int G = groupMargin;
    const int U = stageWidth - 2 * G;
    LogCat(kLayout, QStringLiteral("doLayout (maxWidth=%1, groups=%2)").arg(U).arg(groups.size()));

    int left = G;
    int percent = 0;
    for (LayoutGroup *g : groups) {
        if (!g->toRender)
            continue;
        // The group width is uiWidth percent of the usable width minus one margin: with uiWidth 50
        // and U 1000 it is 500 - G.
        g->posWidth = roundHalfEven(static_cast<long long>(g->uiWidth) * U, 100) - G;
        // A group that would push its row past 100 percent starts a new row at left G.
        if (percent + g->uiWidth > 100) {
            percent = 0;
            left = G;
        }
        g->posLeft = left;
        // The provisional height is replaced by calcControlsPosition for every shown group.
        g->posHeight = provisionalGroupHeight;
        percent += g->uiWidth;
        left += g->posWidth + G;
    }

    for (LayoutGroup *g : groups)
        calcControlsPosition(*g);

    int maxY = 0;
    int top = 0;
    for (LayoutGroup *g : groups) {
        if (!g->toRender)
            continue;
        // A left edge equal to G marks a new row, which starts G below the bottom of the tallest
        // group placed so far.
        if (g->posLeft == G) { // first group of a row
            maxY += G;
            top = maxY;
        }
        g->posTop = top;
        maxY = std::max(maxY, g->posTop + g->posHeight);
    }
    // Adds the bottom margin below the lowest group.
    return maxY + G;
}

} // namespace zorv
