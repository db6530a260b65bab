// Button rows, measured on the placed layout: newt creates and places
// buttons and grids without the screen being up.
#include "ui/buttons.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <newt.h>

#include <gtest/gtest.h>

namespace {

struct Box {
    int left, top, width, height;
};

Box box_of(newtComponent co) {
    // Zeroed first, since newt fills the fields through pointers.
    Box b{};
    newtComponentGetPosition(co, &b.left, &b.top);
    newtComponentGetSize(co, &b.width, &b.height);
    return b;
}

// A built row: its grid placed at the origin, freed with its buttons.
class PlacedRow {
public:
    // Takes over the grid and the buttons. Placing has to happen here, before any button() call,
    // because the buttons get their positions from the grid's placement.
    PlacedRow(newtGrid grid, std::vector<newtComponent> buttons)
        : grid_(grid), buttons_(std::move(buttons)) {
        newtGridPlace(grid_, 0, 0);
        newtGridGetSize(grid_, &width_, &height_);
    }
    ~PlacedRow() {
        // The 1 asks newt to free nested grids as well. The components in a grid are not freed
        // with it, so the loop destroys them one by one.
        newtGridFree(grid_, 1);
        for (newtComponent co : buttons_)
            if (co) newtComponentDestroy(co);
    }
    // A copy would free the same grid and buttons a second time.
    PlacedRow(const PlacedRow&) = delete;
    PlacedRow& operator=(const PlacedRow&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Indexes follow the order of the list given to the constructor, not the place on the row;
    // at() throws for an index beyond it.
    Box button(std::size_t i) const { return box_of(buttons_.at(i)); }

private:
    newtGrid grid_;
    std::vector<newtComponent> buttons_;
    int width_ = 0, height_ = 0;
};

// A full-size button is its label's width plus five columns.
constexpr int kFullFrame = 5;

// One row to build and what it must measure. The label texts are used for their lengths alone: the
// widths are compared, not the text on the buttons.
struct TwoButtonCase {
    const char* name;
    int width;
    const char* left_label;   // the label the row is expected to carry
    const char* right_label;
    // Columns left empty before the left button: width - 1, less both buttons and the blank
    // between them.
    int lead_pad;
    // The builders take different arguments, so each case wraps its own in a lambda with one
    // common signature.
    std::function<newtGrid(int, newtComponent*, newtComponent*)> build;
};

TEST(ButtonRowTest, TwoButtonRowsEndFlushAfterTheLeadPad) {
    // The pads follow from the labels. For "Next >" and "Cancel" at 60, each button is 6 + 5 = 11
    // wide, and 36 + 11 + 1 + 11 = 59, one short of the width. For "OK" and "Cancel" at 50 it is
    // 30 + 7 + 1 + 11 = 49.
    const TwoButtonCase cases[] = {
        {"installButtons", 60, "Next >", "Cancel", 36,
         [](int w, newtComponent* l, newtComponent* r) { return installButtons(w, l, r); }},
        {"installButtons at 80", 80, "Next >", "Cancel", 56,
         [](int w, newtComponent* l, newtComponent* r) { return installButtons(w, l, r); }},
        {"installButtons2", 60, "Install", " Skip ", 35,
         [](int w, newtComponent* l, newtComponent* r) { return installButtons2(w, l, r); }},
        {"installButtonsWithTxt Retry/Cancel", 60, "Retry", "Cancel", 37,
         [](int w, newtComponent* l, newtComponent* r) {
             return installButtonsWithTxt(w, l, r, "Retry", "Cancel");
         }},
        {"installButtonsWithTxt OK/Cancel", 50, "OK", "Cancel", 30,
         [](int w, newtComponent* l, newtComponent* r) {
             return installButtonsWithTxt(w, l, r, "OK", "Cancel");
         }},
        {"installButtons3 OK/Cancel", 50, "OK", "Cancel", 30,
         [](int w, newtComponent* l, newtComponent* r) {
             return installButtons3(w, l, "OK", r, "Cancel");
         }},
        {"licenseButtons", 60, " Accept ", " Decline ", 31,
         [](int w, newtComponent* l, newtComponent* r) { return licenseButtons(w, l, r); }},
        {"cepButtons", 60, " Agree ", " Disagree ", 31,
         [](int w, newtComponent* l, newtComponent* r) { return cepButtons(w, l, r); }},
    };
    for (const TwoButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Null to begin with, so that the assertions below show whether the builder filled both
        // places.
        newtComponent left = nullptr, right = nullptr;
        newtGrid grid = c.build(c.width, &left, &right);
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        // The row destroys each button in its list, so the same component in both places would be
        // destroyed twice.
        ASSERT_NE(left, right);
        // From here the row owns the grid and buttons and frees them at the end of each pass, also
        // when a check fails.
        PlacedRow row(grid, {left, right});

        const Box l = row.button(0), r = row.button(1);
        EXPECT_EQ(l.left, c.lead_pad);
        EXPECT_EQ(l.width, static_cast<int>(std::strlen(c.left_label)) + kFullFrame);
        EXPECT_EQ(r.width, static_cast<int>(std::strlen(c.right_label)) + kFullFrame);
        // One blank column separates the two buttons.
        EXPECT_EQ(r.left, l.left + l.width + 1);
        EXPECT_EQ(l.top, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.left + r.width, c.width - 1) << "right end of the right button";
        EXPECT_EQ(row.width(), c.width - 1);
        EXPECT_EQ(row.height(), l.height);
    }
}

TEST(ButtonRowTest, LabelsTooLongForTheRowStartAtItsLeftEdge) {
    // By the usual frame each button is 30 + 5 = 35 wide, and both with their blank need 71
    // columns of a 60-column row. No lead pad is left, so the left button must start at 0 and not
    // at a negative column.
    const std::string a(30, 'a'), b(30, 'b');
    newtComponent left = nullptr, right = nullptr;
    newtGrid grid = installButtonsWithTxt(60, &left, &right, a.c_str(), b.c_str());
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    PlacedRow row(grid, {left, right});
    const Box l = row.button(0), r = row.button(1);
    EXPECT_EQ(l.left, 0);
    EXPECT_EQ(r.left, l.width + 1);
    EXPECT_EQ(row.width(), l.width + 1 + r.width);
}

TEST(ButtonRowTest, ThreeButtonRowFollowsTheLeadPad) {
    newtComponent left = nullptr, middle = nullptr, right = nullptr;
    newtGrid grid = nextSkipCancelButtons(60, &left, &middle, &right, "Next", "Skip", "Cancel");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(right, nullptr);
    PlacedRow row(grid, {left, middle, right});

    const Box l = row.button(0), m = row.button(1), r = row.button(2);
    // The pad is 60 - 12 - (4 + 4 + 6) = 34, where 12 covers two frames of five, the blank between
    // two buttons and the free last column. The row then ends at 34 + 9 + 1 + 9 + 1 + 11 = 65.
    EXPECT_EQ(l.left, 34);
    EXPECT_EQ(l.width, 4 + kFullFrame);
    EXPECT_EQ(m.width, 4 + kFullFrame);
    EXPECT_EQ(r.width, 6 + kFullFrame);
    EXPECT_EQ(m.left, l.left + l.width + 1);
    EXPECT_EQ(r.left, m.left + m.width + 1);
    // The lead pad leaves room for two buttons' frames only, so the third
    // button's five frame columns and its blank carry the row past the
    // width: it is width + 5 wide, ending with the right button.
    EXPECT_EQ(r.left + r.width, row.width());
    EXPECT_EQ(row.width(), 60 + 5);
}

TEST(ButtonRowTest, InstallButtonsWithoutLeftPlaceHoldsCancelAlone) {
    newtComponent right = nullptr;
    // A null left place asks for a row without that button; the right place is still filled.
    newtGrid grid = installButtons(60, nullptr, &right);
    ASSERT_NE(right, nullptr);
    PlacedRow row(grid, {right});

    const Box r = row.button(0);
    EXPECT_EQ(r.width, 6 + kFullFrame) << "the Cancel button";
    // With no left button there is no wide lead pad either, just one blank: the row is 1 + 11 = 12
    // columns wide whatever width was asked for.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(row.width(), 1 + r.width) << "one column: nothing else in the row";
}

TEST(ButtonRowTest, CompactBarPadsEveryButtonByOne) {
    {
        newtComponent only = nullptr;
        // The arguments are pairs of a label and the place for its button, ended by a null
        // pointer.
        newtGrid grid = newtCompactButtonBar("OK", &only, nullptr);
        ASSERT_NE(only, nullptr);
        PlacedRow row(grid, {only});
        const Box b = row.button(0);
        EXPECT_EQ(b.left, 1);
        EXPECT_EQ(b.top, 0);
        EXPECT_EQ(row.width(), 1 + b.width) << "a single column";
        EXPECT_EQ(row.height(), 1) << "compact buttons are one line";
    }
    {
        newtComponent a = nullptr, b = nullptr, c = nullptr;
        newtGrid grid = newtCompactButtonBar("Yes", &a, "No", &b, "Maybe later", &c, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        // Button widths are not spelled out here. Each left edge is checked against the end of the
        // button before it plus one blank, and the last end against the width of the row.
        PlacedRow row(grid, {a, b, c});
        const Box ba = row.button(0), bb = row.button(1), bc = row.button(2);
        EXPECT_EQ(ba.left, 1);
        EXPECT_EQ(bb.left, ba.left + ba.width + 1);
        EXPECT_EQ(bc.left, bb.left + bb.width + 1);
        // "Yes" is shorter than "Maybe later", so components handed back in the wrong places would
        // show here.
        EXPECT_LT(ba.width, bc.width) << "buttons follow their labels' order";
        EXPECT_EQ(row.width(), bc.left + bc.width);
    }
}

}  // namespace
