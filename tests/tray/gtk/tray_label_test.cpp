// The guide text that sizes the tray label: as wide as any time of the same form.

#include <gtest/gtest.h>

#include <string>

#include "tray/gtk/tray_label.h"

namespace pellwick::tray::gtk {
namespace {

TEST(TrayLabelGuide, DigitsAndDashesBecomeZeros) {
  const struct {
    std::string text;
    std::string guide;
  } cases[] = {
      {"--:--:--", "00:00:00"},
      {"00:00:00", "00:00:00"},
      {"01:02:05", "00:00:00"},
      {"100:00:00", "000:00:00"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_label_guide(c.text), c.guide) << c.text;
  }
}

}  // namespace
}  // namespace pellwick::tray::gtk
