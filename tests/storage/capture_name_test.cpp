// Capture file names stay one plain name inside the capture folder, whatever
// the name written into process memory holds.
#include <gtest/gtest.h>

#include <string>

#include "display/capture.h"
#include "base/buffer.h"
#include "storage/pdisk.h"
#include "storage/storage_env.h"

namespace {

// A print hook that drops every message, so the storage layer's output never reaches the test log.
void quiet(const char*) {}

// Each case passes a name with the ".png" extension and expects one file under /desktop/host:
// slashes, backslashes, spaces, newlines, '#' and '!' each become '_' while dots stay, so
// "../../x" becomes ".._.._x" and ".." gives "...png".
TEST(CaptureName, StaysInsideTheFolder) {
    storage_env env{};
    env.print = quiet;
    storage_set_env(env);
    pfile_init();
    pfile_reset();
    mount_ram_folder("/desktop/host");
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"shot", "/desktop/host/shot.png"},
        {"../../x", "/desktop/host/.._.._x.png"},
        {"/etc/x", "/desktop/host/_etc_x.png"},
        {"..", "/desktop/host/...png"},
        {"a\\b c", "/desktop/host/a_b_c.png"},
        {"a\nb#!", "/desktop/host/a_b__.png"},
        {"", "/desktop/host/.png"},
    };
    for (const auto& c : cases) {
        const char* got = get_capture_filename(c.name, ".png");
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_STREQ(got, c.want) << c.name;
        // The returned name is also normalised, and the result must still start with
        // "/desktop/host/", so no ".." left in the name can climb out of the folder.
        buffer* np = normalise_fernwick_path(got);
        ASSERT_NE(np, nullptr) << c.name;
        EXPECT_EQ(std::string(to_cstr(np)).rfind("/desktop/host/", 0), 0u) << c.name;
        destroy_buffer(np);
    }
    // Storage state and the environment go back to defaults so later tests in the binary do not
    // inherit the RAM mount or the quiet print hook.
    pfile_reset();
    storage_reset_env();
}

}  // namespace
