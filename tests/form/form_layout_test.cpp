/*
 * Checks TFormLayout::layoutGroups and its rounding helper on plain LayoutGroup and LayoutField
 * objects, with no widgets. Stage owns the groups and fields it creates and passes raw pointers to
 * the layout. The layout writes each item's posLeft, posTop, posWidth and posHeight and returns
 * the stage height. The expected numbers follow one set of rules: 10 pixel margins, and group
 * widths as a half-to-even rounded percentage of the usable width, less 10. Inside a group, fields
 * are placed in columns starting 20 down, with 5 between fields.
 */
#include "form/form_layout.h"

#include <gtest/gtest.h>
#include <memory>

using namespace zorv;

namespace {

struct Rect
{
    int left, top, width, height;
    // The defaulted comparison lets EXPECT_EQ compare rectangles directly.
    bool operator==(const Rect &) const = default;
};

template <class T> Rect rectOf(const T &item)
{
    return {item.posLeft, item.posTop, item.posWidth, item.posHeight};
}

// gtest finds this through argument-dependent lookup, so a failure prints the four numbers.
void PrintTo(const Rect &r, std::ostream *os)
{
    *os << "(" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << ")";
}

// A stage of groups; each group given as (uiWidth, columns, field heights).
class Stage
{
public:
    // Fields and groups are held by unique_ptr, so the pointers stored in a group and the returned
    // reference stay valid as more items are added.
    LayoutGroup &add(int uiWidth, int columns, std::vector<int> heights)
    {
        auto g = std::make_unique<LayoutGroup>();
        g->uiWidth = uiWidth;
        g->uiColumns = columns;
        for (int h : heights) {
            m_fields.push_back(std::make_unique<LayoutField>());
            m_fields.back()->uiHeight = h;
            g->items.push_back(m_fields.back().get());
        }
        m_groups.push_back(std::move(g));
        return *m_groups.back();
    }
    int layout(int width)
    {
        std::vector<LayoutGroup *> groups;
        for (auto &g : m_groups)
            groups.push_back(g.get());
        // All groups are passed in the order they were added, shown or not.
        return TFormLayout::layoutGroups(width, groups);
    }
    LayoutField &field(LayoutGroup &g, size_t i) { return *g.items.at(i); }

private:
    std::vector<std::unique_ptr<LayoutGroup>> m_groups;
    std::vector<std::unique_ptr<LayoutField>> m_fields;
};

} // namespace

TEST(FormLayout, WorkedExampleToThePixel)
{
    Stage s;
    LayoutGroup &a = s.add(50, 2, {36, 36, 36});
    LayoutGroup &b = s.add(50, 1, {36});
    LayoutGroup &c = s.add(100, 1, {36});

    const int stageHeight = s.layout(823);

    // Width 392 = roundHalfEven(803 × 50, 100) − 10 = 402 − 10. The height 107 is the bottom of a3
    // (61 + 36) plus 10, and a one-field group is 20 + 36 + 10 = 66.
    EXPECT_EQ(rectOf(a), (Rect{10, 10, 392, 107}));
    EXPECT_EQ(rectOf(s.field(a, 0)), (Rect{10, 20, 176, 36}));
    EXPECT_EQ(rectOf(s.field(a, 1)), (Rect{196, 20, 176, 36}));
    EXPECT_EQ(rectOf(s.field(a, 2)), (Rect{196, 61, 176, 36}));
    EXPECT_EQ(rectOf(b), (Rect{412, 10, 392, 66}));
    EXPECT_EQ(rectOf(s.field(b, 0)), (Rect{10, 20, 372, 36}));
    EXPECT_EQ(rectOf(c), (Rect{10, 127, 793, 66}));
    EXPECT_EQ(stageHeight, 203);
}

TEST(FormLayout, RoundsHalfToEven)
{
    struct Case
    {
        long long n, d;
        int expected;
    };
    // Ties go to the even neighbour: 401.5 gives 402, 80.5 gives 80, 81.5 gives 82, 2.5 gives 2
    // and 3.5 gives 4, and negatives mirror this. 264.99 rounds normally to 265.
    for (const Case &k : {Case{803 * 50, 100, 402}, Case{805 * 10, 100, 80}, Case{815 * 10, 100, 82}, Case{5, 2, 2},
                          Case{7, 2, 4}, Case{-5, 2, -2}, Case{-7, 2, -4}, Case{264, 1, 264}, Case{33 * 803, 100, 265}})
        EXPECT_EQ(TFormLayout::roundHalfEven(k.n, k.d), k.expected) << k.n << "/" << k.d;
}

// Rows by the percentages of the groups, on a stage 823 wide (usable 803).
TEST(FormLayout, GroupWidthsAndRows)
{
    struct Case
    {
        const char *name;
        std::vector<int> widths;
        std::vector<Rect> expected; // left, top, width of each group (height 66 each)
    };
    // Groups share a row while their percentages add up to no more than 100. The next row starts
    // at 10 + 66 + 10 = 86. A group over 100% is not clamped: 803 × 120% is 963.6, rounded to 964,
    // less 10 gives 954.
    const std::vector<Case> cases = {
        {"two halves share a row", {50, 50}, {{10, 10, 392, 66}, {412, 10, 392, 66}}},
        {"60 then 50 take two rows", {60, 50}, {{10, 10, 472, 66}, {10, 86, 392, 66}}},
        {"120 stands alone and is wider than the stage", {120, 50}, {{10, 10, 954, 66}, {10, 86, 392, 66}}},
        {"a third and two thirds", {33, 67}, {{10, 10, 255, 66}, {275, 10, 528, 66}}},
    };
    for (const Case &k : cases) {
        Stage s;
        std::vector<LayoutGroup *> groups;
        for (int w : k.widths)
            groups.push_back(&s.add(w, 1, {36}));
        s.layout(823);
        for (size_t i = 0; i < groups.size(); ++i)
            EXPECT_EQ(rectOf(*groups[i]), k.expected[i]) << k.name << ", group " << i;
    }
}

TEST(FormLayout, HiddenGroupTakesNoPlaceAndKeepsItsOldRectangle)
{
    Stage s;
    LayoutGroup &hidden = s.add(50, 1, {36});
    LayoutGroup &shown = s.add(50, 1, {36});
    hidden.toRender = false;
    hidden.posLeft = 1;
    hidden.posTop = 2;
    hidden.posWidth = 3;
    hidden.posHeight = 4;

    // The stage height 86 counts only the shown group (10 + 66 + 10).
    EXPECT_EQ(s.layout(823), 86);
    EXPECT_EQ(rectOf(hidden), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(rectOf(shown), (Rect{10, 10, 392, 66})) << "the next shown group starts the row";
}

TEST(FormLayout, ColumnEdgeCases)
{
    {
        // 0 or negative columns are one column (the model stores them as 1).
        Stage s;
        LayoutGroup &g = s.add(100, 0, {36, 36});
        s.layout(823);
        // The second field sits under the first at 20 + 36 + 5 = 61, with the column width of 773
        // (793 − 20).
        EXPECT_EQ(rectOf(s.field(g, 1)), (Rect{10, 61, 773, 36}));
        EXPECT_EQ(g.posHeight, 107);
    }
    {
        // A first field taller than the column height stays in the first column.
        Stage s;
        LayoutGroup &g = s.add(100, 2, {200, 36, 36});
        s.layout(823);
        // cw = round(386.5) - 10 = 376 (the tie goes to 386); h = (205 + 41 + 41) div 2 = 143.
        EXPECT_EQ(rectOf(s.field(g, 0)), (Rect{10, 20, 376, 200}));
        EXPECT_EQ(rectOf(s.field(g, 1)), (Rect{396, 20, 376, 36}));
        EXPECT_EQ(rectOf(s.field(g, 2)), (Rect{396, 61, 376, 36}));
        EXPECT_EQ(g.posHeight, 230);
    }
    {
        // Three columns: the last one takes whatever no longer fits.
        Stage s;
        LayoutGroup &g = s.add(100, 3, {36, 36, 36, 36, 36});
        s.layout(823);
        // cw = round(773 / 3) - 20 = 238; h = 205 div 3 = 68.
        EXPECT_EQ(s.field(g, 0).posLeft, 10);
        EXPECT_EQ(s.field(g, 1).posLeft, 258);
        EXPECT_EQ(s.field(g, 2).posLeft, 506);
        EXPECT_EQ(rectOf(s.field(g, 4)), (Rect{506, 102, 238, 36}));
        EXPECT_EQ(g.posHeight, 148);
    }
    {
        // Hidden fields take no place in their group.
        Stage s;
        LayoutGroup &g = s.add(100, 1, {36, 50, 36});
        // The hidden 50 pixel field is skipped, so the third field takes the second field's place.
        s.field(g, 1).toRender = false;
        s.layout(823);
        EXPECT_EQ(s.field(g, 2).posTop, 61);
        EXPECT_EQ(g.posHeight, 107);
    }
}
