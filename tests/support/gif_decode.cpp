/*
 * Decodes a GIF held in memory with giflib and copies size, comments and pixels into a
 * decoded_gif. giflib pulls its input through read_memory, which advances a memory_source on
 * decode_gif's stack. On failure ok stays false and error holds giflib's text.
 */
#include "gif_decode.h"

#include <gif_lib.h>

#include <cstring>

namespace test_support {

namespace {

struct memory_source {
    const std::string* bytes;
    std::size_t at;
};

int read_memory(GifFileType* gif, GifByteType* out, int size)
{
    auto* source = static_cast<memory_source*>(gif->UserData);
    std::size_t left = source->bytes->size() - source->at;
    // Near the end fewer bytes than asked for are copied, and the short count tells giflib that
    // the input has run out.
    std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(out, source->bytes->data() + source->at, take);
    source->at += take;
    return static_cast<int>(take);
}

}  // namespace

decoded_gif decode_gif(const std::string& bytes)
{
    decoded_gif result;
    memory_source source{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, read_memory, &error);
    if (!gif) {
        result.error = GifErrorString(error);
        return result;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        result.error = GifErrorString(gif->Error);
        DGifCloseFile(gif, &error);
        return result;
    }
    result.width = gif->SWidth;
    result.height = gif->SHeight;
    // giflib stores the first sub-block under the extension's label and later ones as CONTINUE
    // blocks. A 300-byte comment arrives as 255 and 45 bytes and is joined into one string;
    // continuations of other extensions are skipped because current is null.
    auto take_comments = [&](int count, ExtensionBlock* blocks) {
        std::string* current = nullptr;
        for (int i = 0; i < count; ++i) {
            ExtensionBlock& block = blocks[i];
            if (block.Function == COMMENT_EXT_FUNC_CODE) {
                result.comments.emplace_back();
                current = &result.comments.back();
            } else if (block.Function != CONTINUE_EXT_FUNC_CODE) {
                current = nullptr;
                continue;
            }
            if (current) current->append(reinterpret_cast<char*>(block.Bytes), block.ByteCount);
        }
    };
    // Extensions in front of an image belong to that image, those after the last one to the file,
    // so this order keeps the comments in stream order.
    for (int i = 0; i < gif->ImageCount; ++i) {
        SavedImage& image = gif->SavedImages[i];
        take_comments(image.ExtensionBlockCount, image.ExtensionBlocks);
        result.frames.emplace_back(reinterpret_cast<char*>(image.RasterBits),
                                   static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height);
    }
    take_comments(gif->ExtensionBlockCount, gif->ExtensionBlocks);
    result.ok = true;
    DGifCloseFile(gif, &error);
    return result;
}

}  // namespace test_support
