// Reads a GIF back with giflib, a real decoder, so tests see what a viewer sees.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct decoded_gif {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    std::vector<std::string> comments;   // each Comment Extension's data, in order
    std::vector<std::string> frames;     // each image's decoded pixel indices
};

decoded_gif decode_gif(const std::string& bytes);

}  // namespace test_support
