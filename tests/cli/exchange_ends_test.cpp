// How long a stopped run still takes, as a further Ctrl+C says it, with burns side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/burn_sink.h"
#include "cli/exchange_ends.h"
#include "cli/output.h"
#include "device/device_link.h"
#include "firmware/image_package.h"
#include "firmware/upload.h"
#include "platform/clock.h"
#include "testing/fake/fake_driver.h"

namespace {

// A burn that ends beside one still under way leaves that one's end in place: the run still
// takes as long as the slowest exchange, and not nothing because the other burn ended.
TEST(ExchangeEnds, ABurnEndingBesideAnotherLeavesTheOthersEnd) {
  platform::VirtualClock clock;
  testing::fake::FakeDriver driver;
  device::DeviceLink generalLink(driver, clock);
  device::DeviceLink inputsLink(driver, clock);
  // Closed after the output, which writes to it as it ends.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  cli::Output output(file.get(), file.get(), false, false);
  cli::ExchangeEnds ends;

  const std::uint64_t generalEnd =
      clock.NowMs() + firmware::WaitsLeftMs(firmware::SLOT_GENERAL_APP, 20);
  auto general = std::make_unique<cli::CommandLineSink>(generalLink, output,
                                                        firmware::SLOT_GENERAL_APP, 20, &ends);
  EXPECT_EQ(ends.Latest(), generalEnd);
  {
    // Another burn begins and ends while the general application's is under way; meanwhile
    // the later of the two ends tells.
    const std::uint64_t inputsEnd =
        clock.NowMs() + firmware::WaitsLeftMs(firmware::SLOT_INPUTS_CTRL, 1);
    cli::CommandLineSink inputs(inputsLink, output, firmware::SLOT_INPUTS_CTRL, 1, &ends);
    EXPECT_EQ(ends.Latest(), std::max(generalEnd, inputsEnd));
  }
  EXPECT_EQ(ends.Latest(), generalEnd);
  general.reset();
  EXPECT_EQ(ends.Latest(), 0u);
}

// More burns at once than there are places: the ones without a place say nothing of their end,
// and the places are free again once their burns end.
TEST(ExchangeEnds, PlacesAreTakenAndFreedAgain) {
  cli::ExchangeEnds ends;
  for (std::size_t i = 0; i < cli::ExchangeEnds::kSlots; ++i) {
    ASSERT_EQ(ends.Take(), i);
    ends.Set(i, 1000 + i);
  }
  const std::size_t none = ends.Take();
  EXPECT_EQ(none, cli::ExchangeEnds::kNoSlot);
  ends.Set(none, 999999);
  EXPECT_EQ(ends.Latest(), 1000 + cli::ExchangeEnds::kSlots - 1);
  ends.Release(cli::ExchangeEnds::kSlots - 1);
  EXPECT_EQ(ends.Latest(), 1000 + cli::ExchangeEnds::kSlots - 2);
  EXPECT_EQ(ends.Take(), cli::ExchangeEnds::kSlots - 1);
}

}  // namespace
