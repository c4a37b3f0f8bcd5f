// Placeholder until the file-name prompt is built.
#include "appfile/appfile.h"

namespace appform {

PromptOutcome AskAppFileName(AppState&) { return PromptOutcome::Escape; }
void WriteAppFile(const AppState&) {}

}  // namespace appform
