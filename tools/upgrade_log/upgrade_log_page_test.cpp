// upgrade-log's HTML page opened in headless Chromium, offline: the
// screenshot must show the three charts' bars in their colours, which only
// the charting library carried inside the page can have drawn.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "driver/log_texts.h"
#include "driver/upgrade_log.h"
#include "test_support.h"
#include "upgrade_log/upgrade_log_tool.h"

namespace zel::upgrade_log {
namespace {

namespace texts = zel::upgrader;
using zel::test::TempDir;

std::string Entry(int day, int clock, std::string const& text) {
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = day;
    when.tm_hour = 9;
    when.tm_min = clock / 60;
    when.tm_sec = clock % 60;
    return zel::upgrader::utils::FormatLogPrefix(when) + text + "\n";
}

// A router's log: a rejected container on the 4th, an upgrade on the 14th.
std::string RouterLog(int cleanup) {
    return Entry(4, 0, texts::kBeginningUpgrade) + Entry(4, 1, "Release Name: 2.0.1.4") +
           Entry(4, 2, std::string(texts::kUnableToParse) + "Header MD5 check failed") +
           Entry(14, 0, texts::kBeginningUpgrade) + Entry(14, 0, texts::kRunningCleanup) +
           Entry(14, cleanup, "FreeSpace: 209715200") +
           Entry(14, cleanup, "Release Name: 2.0.1.4") +
           Entry(14, cleanup + 1, texts::kRemountedUncompressed) +
           Entry(14, cleanup + 3, texts::kRemountedZlib) +
           Entry(14, cleanup + 6, texts::kSuccessfulUpgrade);
}

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel
};

std::uint32_t BigEndian(std::string const& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 8 |
           static_cast<std::uint8_t>(bytes[at + 3]);
}

int Paeth(int a, int b, int c) {
    int const p = a + b - c;
    int const pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit RGB or RGBA PNG without interlacing, as Chromium writes them.
bool DecodePng(std::string const& png, Image& image) {
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    std::string compressed;
    int channels = 0;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        std::uint32_t const length = BigEndian(png, at);
        std::string const type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size()) return false;
        if (type == "IHDR") {
            image.width = BigEndian(png, at + 8);
            image.height = BigEndian(png, at + 12);
            int const depth = png[at + 16], colour = png[at + 17], interlace = png[at + 20];
            if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return false;
            channels = colour == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            compressed += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    if (channels == 0) return false;
    std::size_t const stride = image.width * channels;
    std::vector<std::uint8_t> raw((stride + 1) * image.height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<Bytef const*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        size != raw.size()) {
        return false;
    }
    std::vector<std::uint8_t> previous(stride, 0), row(stride);
    image.rgb.clear();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t const* line = raw.data() + y * (stride + 1);
        int const filter = line[0];
        for (std::size_t x = 0; x < stride; ++x) {
            int const a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
            int const b = previous[x];
            int const c = x >= static_cast<std::size_t>(channels) ? previous[x - channels] : 0;
            int predictor = 0;
            switch (filter) {
                case 0:
                    predictor = 0;
                    break;
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    predictor = (a + b) / 2;
                    break;
                case 4:
                    predictor = Paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            row[x] = static_cast<std::uint8_t>(line[1 + x] + predictor);
        }
        for (std::size_t x = 0; x < stride; x += channels) {
            image.rgb.insert(image.rgb.end(), row.begin() + x, row.begin() + x + 3);
        }
        previous = row;
    }
    return true;
}

long CountColour(Image const& image, std::uint32_t rgb) {
    long count = 0;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        std::uint32_t const pixel = image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2];
        count += pixel == rgb;
    }
    return count;
}

TEST(UpgradeLogPage, HeadlessChromiumShowsTheCharts) {
    TempDir dir;
    for (int router = 0; router < 6; ++router) {
        zel::test::WriteFile(dir / ("fleet/r" + std::to_string(router)), RouterLog(2 + router % 2));
    }
    std::ostringstream out, err;
    ASSERT_EQ(RunUpgradeLogTool({"--html", dir / "page.html", dir / "fleet"}, out, err), kExitOk)
        << err.str();

    // Offline: no address but the page's own file; a profile of its own.
    std::string const command =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu "
        "--hide-scrollbars --no-first-run --disable-extensions "
        "--user-data-dir=" +
        dir / "profile" +
        " --proxy-server=127.0.0.1:9 --window-size=1280,900"
        " --screenshot=" +
        dir / "shot.png" + " file://" + dir / "page.html" + " 2>&1";
    auto const run = zel::test::RunCommand(command);
    ASSERT_TRUE(zel::test::PathExists(dir / "shot.png")) << run.output;

    Image image;
    ASSERT_TRUE(DecodePng(zel::test::ReadFile(dir / "shot.png"), image));
    EXPECT_EQ(image.width, 1280u);
    // A legend's swatch is a few hundred pixels; the bars are thousands.
    struct Bar {
        char const* what;
        std::uint32_t colour;
        long pixels;
    } const bars[] = {
        {"success, in the release and day charts", 0x2e7d32, 20000},
        {"container-rejected, in the release and day charts", 0x6a1b9a, 20000},
        {"cleanup times", 0x0277bd, 2000},
        {"extraction times", 0x7cb342, 2000},
        {"validator times", 0xd84315, 2000},
    };
    for (Bar const& bar : bars) EXPECT_GT(CountColour(image, bar.colour), bar.pixels) << bar.what;
}

}  // namespace
}  // namespace zel::upgrade_log
