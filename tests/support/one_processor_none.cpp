// The Windows build of the tests: the threads run where the system puts them.
#include "tests/support/one_processor.hpp"

namespace testsupport {

struct OneProcessor::Saved {};

OneProcessor::OneProcessor() = default;
OneProcessor::~OneProcessor() = default;

}  // namespace testsupport
