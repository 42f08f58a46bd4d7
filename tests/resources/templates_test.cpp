/*
 * Checks the dialog templates and the icon that the resources module builds in code against fixed
 * expectations. Each test looks up a template by its resource id through FindDialogTemplate, then
 * compares control order, kinds, texts, geometry and style bits; the helpers Template, FindControl
 * and Has keep those lookups short. The main window is checked control by control in template
 * order, and the other three dialogs by selected controls and rules they share. The last test
 * checks the sizes, transparency mask and palette of the two icon images.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "resources/dialog_template.h"
#include "resources/resource_ids.h"

namespace {

using resources::ControlKind;
using resources::ControlTemplate;
using resources::DialogTemplate;
namespace st = resources::style;

// Records a failure for an unknown id but still returns a reference, to a static empty template,
// so the caller's loops over controls see no controls instead of dereferencing null.
const DialogTemplate& Template(int id) {
  const DialogTemplate* t = resources::FindDialogTemplate(id);
  EXPECT_NE(t, nullptr) << "template " << id;
  static const DialogTemplate kEmpty{};
  return t != nullptr ? *t : kEmpty;
}

// Linear search that returns the first control with this id, or nullptr when none matches; with
// IDC_STATIC it finds only the first static control.
const ControlTemplate* FindControl(const DialogTemplate& t, int id) {
  for (const ControlTemplate& c : t.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// True only when every bit of bits is set in style; with bits zero it is always true.
bool Has(std::uint32_t style, std::uint32_t bits) {
  return (style & bits) == bits;
}

TEST(Templates, MainWindowHasEveryControlInTemplateOrder) {
  struct Row {
    int id;
    ControlKind kind;
    const char* text;
    short x, y, cx, cy;
  };
  // All labels and frames share IDC_STATIC, so rows are matched by position: each index in rows
  // must equal the same index in t.controls.
  constexpr int S = resources::IDC_STATIC;
  const Row rows[] = {
      {S, ControlKind::GroupBox, "Found device:", 7, 7, 305, 25},
      {resources::IDC_DEVICE_NAME, ControlKind::Static, "", 12, 16, 257, 12},
      {resources::IDC_RESCAN, ControlKind::PushButton, "Re-scan", 273, 15, 36, 15},
      {resources::IDC_LOG, ControlKind::Edit, "", 7, 44, 305, 56},
      {S, ControlKind::Static, "Device info:", 12, 34, 40, 8},
      {resources::IDC_IMAGE_PATH, ControlKind::Edit, "", 12, 119, 272, 14},
      {S, ControlKind::GroupBox, "Image file:", 7, 107, 305, 30},
      {resources::IDC_BROWSE, ControlKind::PushButton, "...", 290, 119, 19, 15},
      {resources::IDC_UPLOAD, ControlKind::PushButton, "Upload App(s)", 255, 182, 54, 15},
      {resources::IDC_RECALIBRATE, ControlKind::PushButton, "Recalibrate ICRC", 11, 182, 68, 15},
      {resources::IDC_IMAGE_LIST, ControlKind::ListView, "List1", 12, 140, 297, 37},
      {S, ControlKind::Frame, "", 82, 182, 171, 15},
      {S, ControlKind::Static, "Use check boxes to select image(s) to be uploaded", 86, 185, 164,
       8},
  };
  const DialogTemplate& t = Template(resources::IDD_MAIN);
  // A size mismatch stops the test here, before the loop can index past the shorter list.
  ASSERT_EQ(t.controls.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The row text names the failing control; rows with empty text leave the trace blank, so their
    // id and geometry tell them apart.
    SCOPED_TRACE(rows[i].text);
    const ControlTemplate& c = t.controls[i];
    EXPECT_EQ(c.id, rows[i].id);
    EXPECT_EQ(c.kind, rows[i].kind);
    EXPECT_EQ(std::string_view(c.text), rows[i].text);
    EXPECT_EQ(c.x, rows[i].x);
    EXPECT_EQ(c.y, rows[i].y);
    EXPECT_EQ(c.cx, rows[i].cx);
    EXPECT_EQ(c.cy, rows[i].cy);
    // Only these two bits are required on every control; any other style bits may be present.
    EXPECT_TRUE(Has(c.style, st::WS_CHILD | st::WS_VISIBLE));
  }
  EXPECT_EQ(std::string_view(t.caption), "Veltra appication updater V1.36");
  EXPECT_EQ(t.cx, 319);
  EXPECT_EQ(t.cy, 204);
  // A subset check, so extra frame bits are allowed, while exStyle below is compared exactly.
  EXPECT_TRUE(Has(t.style, st::WS_POPUP | st::WS_VISIBLE | st::WS_CAPTION | st::WS_SYSMENU |
                               st::DS_MODALFRAME | st::DS_SETFONT));
  EXPECT_EQ(t.exStyle, st::WS_EX_APPWINDOW);
  EXPECT_TRUE(Has(FindControl(t, resources::IDC_LOG)->style,
                  st::ES_MULTILINE | st::ES_READONLY | st::WS_VSCROLL));
  EXPECT_TRUE(Has(FindControl(t, resources::IDC_IMAGE_LIST)->style, st::LVS_REPORT));
}

TEST(Templates, EveryTemplateUsesTheDialogFontAndUniqueIds) {
  // Only these four ids are checked; a template with any other id is not covered by this loop.
  for (int id : {resources::IDD_MAIN, resources::IDD_ICTRL_CMD, resources::IDD_ECTRL_CMD,
                 resources::IDD_RELAY_TEST}) {
    SCOPED_TRACE(id);
    const DialogTemplate& t = Template(id);
    EXPECT_EQ(std::string_view(t.fontName), "MS Sans Serif");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_TRUE(Has(t.style, st::WS_POPUP | st::WS_CAPTION | st::WS_SYSMENU | st::DS_MODALFRAME |
                                 st::DS_SETFONT));
    // Only the main window shows itself; the service dialogs have no taskbar button.
    EXPECT_EQ((t.style & st::WS_VISIBLE) != 0, id == resources::IDD_MAIN);
    // Only the external-controller template is built in the extended form; the other three must
    // not be.
    EXPECT_EQ(t.extended, id == resources::IDD_ECTRL_CMD);
    std::set<int> ids;
    for (const ControlTemplate& c : t.controls) {
      // IDC_STATIC is shared by every label, so it is left out of the duplicate check; any other
      // id seen twice makes insert fail.
      if (c.id != resources::IDC_STATIC) {
        EXPECT_TRUE(ids.insert(c.id).second) << "duplicate " << c.id;
      }
      // Every button and check box can be reached with Tab.
      if (c.kind == ControlKind::PushButton || c.kind == ControlKind::CheckBox) {
        EXPECT_TRUE(Has(c.style, st::WS_TABSTOP)) << c.id;
      }
    }
  }
  // An id with no template must give nullptr, not the empty template that the Template helper
  // falls back to.
  EXPECT_EQ(resources::FindDialogTemplate(999), nullptr);
}

TEST(Templates, ChannelListOffersEightChannelsAndStartsDisabled) {
  const ControlTemplate* channel =
      FindControl(Template(resources::IDD_ICTRL_CMD), resources::IDC_CHANNEL);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->kind, ControlKind::ComboBox);
  EXPECT_TRUE(Has(channel->style, st::CBS_DROPDOWN | st::WS_VSCROLL | st::WS_DISABLED));
  // Items carry a leading space, and their order is the channel order: item 0 is " 1", item 7 is "
  // 8".
  const char* const channels[] = {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8"};
  ASSERT_EQ(channel->items.size(), std::size(channels));
  for (std::size_t i = 0; i < std::size(channels); ++i) {
    EXPECT_STREQ(channel->items[i], channels[i]);
  }
}

// Which controls start disabled or hidden, and which button Enter presses.
TEST(Templates, InitialStatesAndDefaultButtons) {
  struct Case {
    const char* name;
    int templateId;
    int controlId;
    bool disabled;
    bool visible;
    bool defaultButton;
  };
  // Relay box 2 is addressed as IDC_RELAY_FIRST + 1, so this row relies on the relay ids being
  // consecutive.
  const Case cases[] = {
      {"upload waits for a package", resources::IDD_MAIN, resources::IDC_UPLOAD, true, true, false},
      {"re-scan", resources::IDD_MAIN, resources::IDC_RESCAN, false, true, false},
      {"channel list", resources::IDD_ICTRL_CMD, resources::IDC_CHANNEL, true, true, false},
      {"enable LOG is never shown", resources::IDD_ICTRL_CMD, resources::IDC_ENABLE_LOG, false,
       false, false},
      {"send in 129", resources::IDD_ICTRL_CMD, resources::IDC_SEND_CMD, false, true, true},
      {"clear report", resources::IDD_ICTRL_CMD, resources::IDC_CLEAR_REPORT, false, true, true},
      {"send in 130", resources::IDD_ECTRL_CMD, resources::IDC_SEND_CMD, false, true, true},
      {"life update", resources::IDD_ECTRL_CMD, resources::IDC_LIFE_UPDATE, true, true, false},
      {"clear counters", resources::IDD_ECTRL_CMD, resources::IDC_CLEAR_COUNTERS, false, true,
       false},
      {"start", resources::IDD_RELAY_TEST, resources::IDC_RELAY_START, false, true, true},
      {"stop", resources::IDD_RELAY_TEST, resources::IDC_RELAY_STOP, false, true, false},
      {"relay box 2", resources::IDD_RELAY_TEST, resources::IDC_RELAY_FIRST + 1, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ControlTemplate* control = FindControl(Template(c.templateId), c.controlId);
    ASSERT_NE(control, nullptr);
    // Flags are compared as booleans, so any other style bits on the control do not matter.
    EXPECT_EQ((control->style & st::WS_DISABLED) != 0, c.disabled);
    EXPECT_EQ((control->style & st::WS_VISIBLE) != 0, c.visible);
    // BS_DEFPUSHBUTTON is the low bit shared with other button types: only push buttons count.
    EXPECT_EQ(control->kind == ControlKind::PushButton && Has(control->style, st::BS_DEFPUSHBUTTON),
              c.defaultButton);
  }
  // The main window has no default push button: Enter there is the standard OK.
  for (const ControlTemplate& c : Template(resources::IDD_MAIN).controls) {
    if (c.kind == ControlKind::PushButton) {
      EXPECT_FALSE(Has(c.style, st::BS_DEFPUSHBUTTON)) << c.id;
    }
  }
}

TEST(Templates, ServiceDialogTextsAreExact) {
  struct Case {
    int templateId;
    int controlId;
    const char* text;
  };
  // Texts with \n are two-line button captions; comparing whole string_views means a missing or
  // extra character fails.
  const Case cases[] = {
      {resources::IDD_ECTRL_CMD, resources::IDC_SEND_CMD, "Send\nCMD"},
      {resources::IDD_ECTRL_CMD, resources::IDC_LIFE_UPDATE, "Life\nupdate"},
      {resources::IDD_ECTRL_CMD, resources::IDC_CLEAR_COUNTERS, "Clear\nCntrs"},
      {resources::IDD_ICTRL_CMD, resources::IDC_INPUT_MONITORING, "Enable Input monitoring"},
      {resources::IDD_ICTRL_CMD, resources::IDC_ID_DEV_CMD, "ID dev Cmd"},
      {resources::IDD_RELAY_TEST, resources::IDC_RELAY_LAST, "8"},
      {resources::IDD_RELAY_TEST, resources::IDC_RELAY_INVERSE, "Inverse All"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ControlTemplate* control = FindControl(Template(c.templateId), c.controlId);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(std::string_view(control->text), c.text);
  }
  // The group boxes under the check boxes 1019 and 1021 are blanks only, 24 and 28 of them.
  std::size_t blanks129 = 0, blanks130 = 0;
  // In the inputs dialog only a group box whose text starts with a blank is counted, and if
  // several match, the last one's length wins; an empty text has its terminator at index 0 and is
  // skipped.
  for (const ControlTemplate& c : Template(resources::IDD_ICTRL_CMD).controls) {
    if (c.kind == ControlKind::GroupBox && c.text[0] == ' ')
      blanks129 = std::string_view(c.text).size();
  }
  // Here every group box counts and the last one seen sets the value, so the blank box must be the
  // last group box in this template.
  for (const ControlTemplate& c : Template(resources::IDD_ECTRL_CMD).controls) {
    if (c.kind == ControlKind::GroupBox) blanks130 = std::string_view(c.text).size();
  }
  EXPECT_EQ(blanks129, 24u);
  EXPECT_EQ(blanks130, 28u);
}

TEST(Icon, HasBothSizesWithOpaqueMiddleAndTransparentCorners) {
  // Images are ordered large first: index 0 is 32 by 32, index 1 is 16 by 16.
  const auto images = resources::MainIconImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].size, 32);
  EXPECT_EQ(images[1].size, 16);
  for (const resources::IconImage& image : images) {
    SCOPED_TRACE(image.size);
    // Both arrays hold one entry per pixel, n by n, indexed as row times n plus column; the middle
    // pixel is (n/2)*n + n/2, 528 for n = 32 and 136 for n = 16.
    const std::size_t n = static_cast<std::size_t>(image.size);
    ASSERT_EQ(image.pixels.size(), n * n);
    ASSERT_EQ(image.transparent.size(), n * n);
    // Indices 0 and n*n - 1 are the top-left and bottom-right corners.
    EXPECT_TRUE(image.transparent[0]);
    EXPECT_TRUE(image.transparent[n * n - 1]);
    EXPECT_FALSE(image.transparent[(n / 2) * n + n / 2]);
    std::set<int> colours;
    for (std::size_t i = 0; i < n * n; ++i) {
      // Pixels are palette indices, so each must fall within the 16 entries of IconPalette.
      EXPECT_LT(image.pixels[i], 16);
      // Only opaque pixels count toward the colour variety; transparent ones may hold any index.
      if (!image.transparent[i]) colours.insert(image.pixels[i]);
    }
    EXPECT_GE(colours.size(), 5u) << "a recognisable picture, not a blot";
  }
  const auto palette = resources::IconPalette();
  // Entry 0 must be all zero; the other checks pin single channels of entries 7, 9 and 15 only.
  EXPECT_EQ(palette[0].r + palette[0].g + palette[0].b, 0);
  EXPECT_EQ(palette[7].r, 192);
  EXPECT_EQ(palette[9].r, 255);
  EXPECT_EQ(palette[9].g, 0);
  EXPECT_EQ(palette[15].b, 255);
}

}  // namespace
