// escshow: lists a file, or standard input, with an escape for every byte
// that is not printable ASCII, in lines no longer than a width.
#include "common/platform/system.hpp"

#include "common/cli/args.hpp"
#include "common/cli/filter.hpp"
#include "common/cli/process.hpp"
#include "common/streams/stream.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escshow/messages.hpp"
#include "escshow/options.hpp"

namespace {

// The listing between the input and the output.
class ListingWork final : public common::FilterWork {
 public:
  explicit ListingWork(const escshow::Options& options) : options_(options) {}
  common::PumpEnd pump(common::ByteSource& source, common::StreamWriter& out) override {
    const escshow::EscapeTable table(options_.listing.layout, options_.compat);
    // Lines gather in bigger writes, except to a terminal, where each line
    // keeps a write of its own. Batched lines for a text-mode stream are
    // made with their CR NL line ends and go to it untranslated, unless the
    // marker or the indent holds a NL of its own.
    escshow::ListingOptions listing_options = options_.listing;
    listing_options.batch_lines =
        options_.output != nullptr ||
        common::sys::kind_of(STDOUT_FILENO) != common::sys::HandleKind::terminal;
    const auto holds_nl = [](std::string_view text) {
      return text.find('\n') != std::string_view::npos;
    };
    listing_options.cr_nl = listing_options.batch_lines &&
                            out.translation() == common::Translation::text &&
                            !holds_nl(listing_options.marker) && !holds_nl(listing_options.indent);
    common::UntranslatedSink untranslated(out);
    escshow::Listing listing(
        table, listing_options,
        listing_options.cr_nl ? static_cast<common::ByteSink&>(untranslated) : out);
    return escshow::list(source, listing);
  }

 private:
  const escshow::Options& options_;
};

// Standard input is read in text mode, which may have kept bytes from the
// listing; a user who wants all of them is told so, and how.
void tell_what_text_mode_dropped(const common::TextDrops& drops) {
  if (!drops.any()) return;
  if (drops.ctrl_z_at) {
    common::std_err().print(escshow::k_msg_text_mode_ctrl_z, {drops.crs, *drops.ctrl_z_at});
  } else {
    common::std_err().print(escshow::k_msg_text_mode_crs, {drops.crs});
  }
}

int run(int argc, char** argv) {
  const auto options = escshow::read_options(argc, argv);
  if (!options) return common::stop(options, escshow::k_help, escshow::k_version);
  const common::FilterPlan plan{.input = options->input,
                                .output = options->output,
                                .input_mode = common::OpenMode::read_binary,
                                .help = escshow::k_help,
                                .trace_standard_input = options->diagnostics};
  ListingWork work(*options);
  const common::ExitStatus status = common::run_filter(plan, work);
  if (status == common::k_exit_ok && options->input == nullptr) {
    tell_what_text_mode_dropped(common::std_in().text_drops());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start(argc, argv);
  return common::program_end(run(argc, argv));
}
