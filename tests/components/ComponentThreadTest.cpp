// One screen set and one colour table shared by 8 threads, as the rows of a band are when
// they are converted and screened in parallel; every thread's result equals one thread's.
// Run under ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <thread>

#include "ComponentTestSupport.h"

namespace {

constexpr uint32_t kWidth = 777;
constexpr uint32_t kRows = 24;
constexpr uint32_t kThreads = 8;

// Converts and screens every row of the band; the screened planes one after the other.
std::vector<uint8_t> ConvertAndScreen(IColorTable* table,
                                      const std::vector<plat::CCountedRef<IScreen>>& screens,
                                      uint32_t depth, const std::vector<uint8_t>& band) {
    const uint32_t b = depth / 8;
    const uint32_t planeBits = (kWidth + 7) / 8;
    std::vector<uint8_t> converted(4 * kWidth * b);
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < kRows; ++y) {
        const SColorRowDescriptor row =
            tavrin_test::PlanarRow(band.data() + size_t{y} * 4 * kWidth, kWidth, kWidth,
                                   b == 1 ? kColorFormat8 : kColorFormat16);
        EXPECT_EQ(table->ConvertRow(row, static_cast<uint32_t>(converted.size()), converted.data()),
                  plat::S_OK);
        for (uint32_t k = 0; k < 4; ++k) {
            std::vector<uint8_t> bits(planeBits);
            const SPlaneRowDescriptor plane{
                kWidth * b, planeBits, depth, kWidth,
                1,          0,         y,     converted.data() + size_t{k} * kWidth * b};
            EXPECT_EQ(screens[k]->ScreenRow(plane, planeBits, bits.data()), plat::S_OK);
            out.insert(out.end(), bits.begin(), bits.end());
        }
    }
    return out;
}

TEST(ComponentThreads, EightThreadsShareOneScreenSetAndOneColorTable) {
    for (const uint32_t depth : {8u, 16u}) {
        SCOPED_TRACE(depth);
        std::vector<tavrin_test::TestTile> tiles;
        for (uint32_t plane = 0; plane < 4; ++plane)
            tiles.push_back(tavrin_test::RandomTile(16, 16, depth, plane));
        const auto set = tavrin_test::MakeScreenSet(tavrin_test::ScreenTilesXml(depth, tiles));
        const auto table = tavrin_test::MakeColorTable(tavrin_test::ClutLink());
        ASSERT_TRUE(set);
        ASSERT_TRUE(table);
        std::vector<plat::CCountedRef<IScreen>> screens;
        for (uint32_t plane = 0; plane < 4; ++plane)
            screens.push_back(tavrin_test::ScreenOf(set.get(), plane));
        const std::vector<uint8_t> band =
            tavrin_test::TestBytes(size_t{4} * kWidth * kRows, depth, true);

        // The 16-bit transform is made by the first thread that needs it, while the others
        // wait for it or use it.
        std::vector<std::vector<uint8_t>> results(kThreads);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&, t] { results[t] = ConvertAndScreen(table.get(), screens, depth, band); });
        for (std::thread& thread : threads)
            thread.join();
        const std::vector<uint8_t> alone = ConvertAndScreen(table.get(), screens, depth, band);
        for (uint32_t t = 0; t < kThreads; ++t)
            EXPECT_EQ(results[t], alone) << "thread " << t;
    }
}

}  // namespace
