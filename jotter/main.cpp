// jotter: the operator types one picture's description behind the GIF's
// dimensions tag, on a line that takes no more than the database's
// description field has room for; after Enter at the confirmation it goes
// to pixnote.sdi as the editor form.  The status tells a batch file whether
// a description was stored.
#include "platform/about.h"
#include "platform/console.h"
#include "descfile.h"
#include "entry.h"
#include "platform/hints.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/streams.h"

#include <string>

namespace {

constexpr const char* usage =
    "Usage: jotter NAME[.GIF]\n"
    "Shows the GIF's dimensions tag and takes a one-line description that fits,\n"
    "with the tag and a space, in the 60 characters of the database's field.\n"
    "Enter at the confirmation stores it in pixnote.sdi in the current\n"
    "directory; Esc leaves everything as it was.  Not at a terminal, the\n"
    "description and the Enter are read from standard input.\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "Example: jotter \"D:\\PICS\\SUNSET.GIF\"\n"
    "Manual: man jotter (jotter.txt beside jotter.exe on Windows)\n";
constexpr const char* banner = "\nJOTTER v2.0  Compiled Jan 20 1992";
constexpr const char* confirmation = "\n\n<enter> - Accept & store comment\n <esc>  - Abort & return to DOS      ";
constexpr unsigned char box_top_left = 0xDA;
constexpr unsigned char box_line = 0xC4;
constexpr unsigned char box_top_right = 0xBF;

// The box's top edge is exactly as wide as the description field.
void draw_box_top(platform::output_stream& out)
{
    std::string edge(descfile::description_budget + 2, static_cast<char>(box_line));
    edge.front() = static_cast<char>(box_top_left);
    edge.back() = static_cast<char>(box_top_right);
    out.write(edge);
}

// The screen below the banner, up to the line input.
void draw_entry_screen(platform::output_stream& out, const std::string& name, int left, const std::string& tag)
{
    out.print("\n\n                    %s", name.c_str());
    out.print("\n\n  Continue description - %d more characters.", left);
    out.write("\n\n");
    draw_box_top(out);
    out.write("\n ");
    out.write(tag);
    out.write(" ");
}

}  // namespace

int kit_main(int argc, char** argv)
{
    if (auto answered = platform::answer_help_or_version(argc, argv, "jotter", usage)) return *answered;
    platform::output_stream& out = platform::standard_output();

    // Without a name there is nothing to do, and the screen stays.
    if (argc < 2) return 0;

    // The name, upper-cased, with ".GIF" when it has no extension.
    jotter::gif_name gif = jotter::name_from_argument(argv[1]);
    if (gif.verdict == jotter::name_verdict::not_gif) {
        out.write("\nOnly .GIF Files!");
        return 1;
    }
    if (gif.verdict == jotter::name_verdict::too_long) {
        out.print("\nFile name too long -- %zu characters at most!", jotter::longest_name);
        return 1;
    }

    // The banner on a cleared screen; what is said of the GIF follows it.
    platform::clear_screen();
    out.write(banner);

    // Only the header is read, and the file is closed before the
    // operator starts typing.
    jotter::gif_screen screen;
    {
        platform::input_stream in = platform::open_input(gif.name, platform::name_use::read);
        if (!in.is_open()) {
            platform::output_stream& err = platform::standard_error();
            platform::write_hints(err, in.open_hints());
            out.print("\nCannot open %s.\n", gif.name.c_str());
            // A mistyped option (jotter --hlep) is looked for as a name.
            platform::write_hint(err, platform::option_hint("jotter", argv[1], "taken as a file's name"));
            err.flush();
            return 1;
        }
        auto header = jotter::read_header(in);
        if (!header) {
            out.write("\n? -- Invalid GIF file!!\n");
            return 1;
        }
        screen = *header;
        in.close();
    }
    // The tag that pixnote -v writes and notepost posts, so the budget
    // counted here is the one the record has.
    std::string tag = descfile::dimensions_tag(screen.width, screen.height, screen.packed);
    int left = descfile::characters_left(static_cast<int>(tag.size()));

    // The operator does not type a description that could not be stored.
    jotter::description_store store;
    if (!store.open(descfile::description_file_name)) {
        platform::write_hints(platform::standard_error(), store.refusal());
        out.write("\n\nError: can't open DESC.SDI.");
        return 1;
    }

    // The entry screen, which ends where the typed characters go.  Nor
    // does the operator type at a screen that nobody sees.
    draw_entry_screen(out, gif.name, left, tag);
    if (!out.flush()) {
        platform::standard_error().write("\njotter: cannot write to standard output.\n");
        return 1;
    }

    // The line, then Enter or Esc; the terminal is raw only
    // while the keys are read.  Stopped and continued, the operator gets
    // the screen back as it was.
    std::string description;
    {
        platform::keyboard keys;
        auto redraw_entry_screen = [&] {
            platform::clear_screen();
            out.write(banner);
            draw_entry_screen(out, gif.name, left, tag);
        };
        keys.when_continued(redraw_entry_screen);
        // The line input's count includes the Enter that ends the line.
        if (keys.read_line(description, left + 1) != platform::line_status::entered) return 1;

        // Keys typed ahead (the rest of a paste) would answer a question
        // the operator has not seen.
        keys.discard_typeahead();
        out.write(confirmation);
        keys.when_continued([&] {
            redraw_entry_screen();
            out.write(description);
            out.write("\r");
            out.write(confirmation);
        });
        for (;;) {
            int key = keys.read_key();
            if (key == platform::key_enter) break;
            // Esc, Ctrl-C and the end of input all leave pixnote.sdi as it was.
            if (key == platform::key_escape || key == platform::key_abort) return 1;
            if (key == platform::key_end) {
                // Fed from a file or a pipe (ECHO text| JOTTER), the text
                // came without the Enter that confirms it.
                platform::write_hint(platform::standard_error(),
                                     "jotter: the input ended before the Enter that confirms the description; "
                                     "nothing stored (feed the description, then an empty line)\n");
                return 1;
            }
        }
    }

    // The operator saw none of this if the screen could not be written;
    // nothing is stored on a run that went wrong.
    if (!out.flush()) {
        platform::standard_error().write("\njotter: cannot write to standard output.\n");
        return 1;
    }

    // The description as typed goes to pixnote.sdi; the messages name the
    // file DESC.SDI, as they always have.
    switch (store.store(description)) {
    case jotter::store_result::cannot_open:
        out.write("\n\nError: can't open DESC.SDI.");
        return 1;
    case jotter::store_result::cannot_write:
        out.write("\n\nError: can't write DESC.SDI.");
        return 1;
    case jotter::store_result::stored:
        break;
    }
    return out.flush() ? 0 : 1;
}
