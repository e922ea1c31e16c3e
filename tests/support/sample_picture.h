// The picture most of pixnote's runs work on, on Linux and under wine
// alike: a GIF87a with two comments around two frames, one of them with a
// local colour table, and bytes behind its trailer.
#pragma once

#include "gif_writer.h"

#include <string>

namespace test_support::sample {

inline const std::string header_87a = gif_writer().header("87a", 4, 2, 0x81);
inline const std::string header_89a = gif_writer().header("89a", 4, 2, 0x81);
// Everything behind the header.
inline const std::string stream = gif_writer()
                                      .comment("old one")
                                      .graphic_control()
                                      .image(4, 2, 0, 0)
                                      .comment("old two")
                                      .extension(0x99, {"unknown"})
                                      .image(4, 2, 0x80, 1)
                                      .trailer()
                                      .raw("tail");
inline const std::string picture = header_87a + stream;

}  // namespace test_support::sample
