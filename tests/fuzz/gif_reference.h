// A second reading of a GIF's block stream, in memory and written from
// the rules alone, against which the fuzzers hold pixnote's walks: what
// the list walk must print and what the strip walk must write, or that the
// stream must be refused.
#pragma once

#include <string>

namespace gif_reference {

struct walked {
    bool accepted = false;   // false: pixnote must end the run with a fatal error
    std::string dimensions;  // the dimensions line, without its line end
    std::string comments;    // list only: every comment's data, back to back
    std::string stripped;    // strip only: header, the stream without comments, what stands behind the trailer
};

walked list(const std::string& gif);
walked strip(const std::string& gif);

// One byte as the readable rendering shows it.
std::string render(unsigned char byte);
// Comment data as the readable rendering shows it, before the text stream.
std::string rendered(const std::string& comments);

}  // namespace gif_reference
