#pragma once
// What the context store needs of the document-text code, given to it once at start-up: the Office
// readers that check and decode Word, Excel and PowerPoint documents, and the job preparer that turns
// a job posting into the brief that prompts use.

namespace tolvek::app {

void install_context_document_services();

}  // namespace tolvek::app
