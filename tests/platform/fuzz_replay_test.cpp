// The drawing fuzz targets run over their seed corpora and over seeded
// random inputs, so each test run covers them under the sanitizers. The
// targets abort when the context stops drawing or Cairo needed a recovery.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds byte strings to two fuzz entry points and expects each call to return 0. corpus loads the
// seed files, run adapts a string to the pointer-and-size signature, and the tests add random or
// damaged inputs. The generators start from a fixed number, so a failing input comes back on the
// next run with the same seeds and standard library.
extern "C" int kxDrawingCallsFuzz(const uint8_t* data, size_t size);
extern "C" int kxImageLoadFuzz(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpus(const char* name)
{
    std::vector<std::string> inputs;
    // A directory that does not exist throws here. One without files gives an empty list, which
    // the tests check so that a loop over nothing cannot pass.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KX_FUZZ_CORPUS_DIR) + "/" + name)) {
        std::ifstream file(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return inputs;
}

int run(int (*target)(const uint8_t*, size_t), const std::string& input)
{
    return target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

} // namespace

TEST(FuzzReplay, DrawingCallSequences)
{
    const auto seeds = corpus("drawing_calls");
    EXPECT_FALSE(seeds.empty());
    for (const std::string& input : seeds)
        EXPECT_EQ(run(kxDrawingCallsFuzz, input), 0);

    std::mt19937 random(21);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 900);
    for (int i = 0; i < 300; ++i) {
        std::string input(static_cast<size_t>(length(random)), '\0');
        for (char& c : input)
            c = static_cast<char>(byte(random));
        EXPECT_EQ(run(kxDrawingCallsFuzz, input), 0);
    }
}

TEST(FuzzReplay, ImageFilesAndDamagedCopies)
{
    const auto seeds = corpus("image_load");
    EXPECT_FALSE(seeds.empty());
    std::mt19937 random(21);
    for (const std::string& seed : seeds) {
        EXPECT_EQ(run(kxImageLoadFuzz, seed), 0);
        for (int i = 0; i < 40; ++i) {
            std::string damaged = seed;
            std::uniform_int_distribution<size_t> at(0, damaged.size() - 1);
            // Overwrites one to four bytes: i = 6 gives 1 + 2 = 3. The same position can come up
            // twice.
            for (int flips = 1 + i % 4; flips > 0; --flips)
                damaged[at(random)] = static_cast<char>(random());
            // Eight of the 40 copies are also cut, to a length from 0 to one byte less than the
            // seed.
            if (i % 5 == 0)
                damaged.resize(at(random));
            EXPECT_EQ(run(kxImageLoadFuzz, damaged), 0);
        }
    }
}
