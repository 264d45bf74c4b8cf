// escshow: lists a file, or standard input, with an escape for every byte
// that is not printable ASCII, in lines no longer than a width.
#include "common/filter.hpp"
#include "common/process.hpp"
#include "common/stream.hpp"
#include "escshow/escape_table.hpp"
#include "escshow/listing.hpp"
#include "escshow/messages.hpp"
#include "escshow/options.hpp"

namespace {

// The listing between the input and the output.
class ListingWork final : public common::FilterWork {
 public:
  explicit ListingWork(const escshow::Options& options) : options_(options) {}
  common::PumpEnd pump(common::ByteSource& source, common::ByteSink& sink) override {
    escshow::EscapeTable table;
    if (options_.listing.layout == escshow::Layout::continued) table.literal_tab();
    if (!options_.compat) table.compat_reset();
    escshow::Listing listing(table, options_.listing, sink);
    return escshow::list(source, listing);
  }

 private:
  const escshow::Options& options_;
};

int run(int argc, char** argv) {
  const auto options = escshow::read_options(argc, argv);
  if (!options) return options.status();
  const common::FilterPlan plan{.input = options->input,
                                .output = options->output,
                                .input_mode = common::OpenMode::read_binary,
                                .help = escshow::k_help,
                                .trace_standard_input = options->diagnostics};
  ListingWork work(*options);
  return common::run_filter(plan, work);
}

}  // namespace

int main(int argc, char** argv) {
  common::program_start();
  return common::program_end(run(argc, argv));
}
