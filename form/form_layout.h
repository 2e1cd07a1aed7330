#pragma once

#include <vector>

namespace zorv {

// The rectangle and size inputs of one field as the layout sees them.
struct LayoutField
{
    int uiHeight = 0;
    bool toRender = true;
    int posLeft = 0;
    int posTop = 0;
    int posWidth = 0;
    int posHeight = 0;
};

// One group box: its share of the stage, its columns and its fields in display order.
struct LayoutGroup
{
    int uiWidth = 0;   // percent of the stage's usable width
    int uiColumns = 1; // never below 1
    bool toRender = true;
    int posLeft = 0;
    int posTop = 0;
    int posWidth = 0;
    int posHeight = 0;
    std::vector<LayoutField *> items; // sorted fields, not owned
};

// The integer arithmetic that places groups on the stage and fields inside
// their groups. Pure: no widgets, so it runs the same in tests and on screen.
class TFormLayout
{
public:
    static constexpr int fieldMargin = 10;
    static constexpr int fieldSpacing = 5;
    static constexpr int groupMargin = 10;
    static constexpr int provisionalGroupHeight = 30;

    // n / d rounded to the nearest integer, a tie going to the even neighbour (d > 0).
    static int roundHalfEven(long long n, long long d);

    // Places the shown fields of one group in its columns and sets the group's height.
    static void calcControlsPosition(LayoutGroup &group);

    // Lays out the groups (sorted) on a stage `stageWidth` wide and answers the
    // stage height the result needs. Hidden groups keep their old rectangle.
    static int layoutGroups(int stageWidth, const std::vector<LayoutGroup *> &groups);
};

} // namespace zorv
