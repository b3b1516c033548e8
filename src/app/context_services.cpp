/*
 * Hands the context code the functions it borrows from the documents code: one struct with three
 * Office text extractors, its PDF slot left empty, and then the function that prepares job
 * context.
 */
#include "app/context_services.hpp"

#include "context/context.hpp"
#include "documents/job_context.hpp"
#include "documents/office_text.hpp"

namespace tolvek::app {

void install_context_document_services() {
  // The PDF probe stays the text worker's.
  context::install_document_text_readers({.probe_pdf = {},
                                          .word_text = documents::extract_docx_text,
                                          .workbook_text = documents::extract_xlsx_text,
                                          .presentation_text = documents::extract_pptx_text});
  context::install_job_preparer(documents::prepare_job_context);
}

}  // namespace tolvek::app
