/*
 * Builds the error that UnheldEditor's refusing operations throw, naming the fake and the
 * operation.
 */
#include "tests/fakes/unheld_editor.h"

#include "terrasculpt/errors.h"

namespace corvale::testing {

void UnheldEditor::not_held(const char* operation) const {
  throw terrasculpt::TerrasculptError(std::string(fake_name()) + " does not hold " + operation);
}

}  // namespace corvale::testing
