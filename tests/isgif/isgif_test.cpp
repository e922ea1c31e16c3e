// isgif run as a batch file runs it: only the status may differ.
#include "isgif_names.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

using namespace test_support;

TEST(isgif, status_tells_gif_names_apart)
{
    scratch_dir dir;   // empty: no file of any name exists there
    for (const isgif_name& r : isgif_names) {
        SCOPED_TRACE(r.arguments.empty() ? "(no argument)" : r.arguments[0]);
        run_options options;
        options.directory = dir.path();
        run_result result = run(ISGIF_PROGRAM, r.arguments, options);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(list_dir(dir.path()), "");
}

TEST(isgif, judges_the_name_not_the_file)
{
    scratch_dir dir;
    write_file(dir / "NOTAPIC.GIF", "this is no picture");
    write_file(dir / "REAL.TXT", "GIF89a");
    run_options options;
    options.directory = dir.path();
    // Name and content disagree in the first two runs and the third has no file at all, so only
    // the name can explain the statuses.
    EXPECT_EQ(run(ISGIF_PROGRAM, {"NOTAPIC.GIF"}, options).status, 0);
    EXPECT_EQ(run(ISGIF_PROGRAM, {"REAL.TXT"}, options).status, 1);
    EXPECT_EQ(run(ISGIF_PROGRAM, {"MISSING.GIF"}, options).status, 0);
}
