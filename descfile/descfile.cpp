#include "descfile.h"

namespace descfile {

std::string dimensions_tag(std::uint16_t width, std::uint16_t height, std::uint8_t packed)
{
    return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(colour_count(packed));
}

}  // namespace descfile
