#pragma once
// The public face of project contexts and context presets: other folders include this header.

#include "context/context_limits.hpp"        // IWYU pragma: export
#include "context/context_status.hpp"        // IWYU pragma: export
#include "context/document_validation.hpp"   // IWYU pragma: export
#include "context/effective_context.hpp"     // IWYU pragma: export
#include "context/errors.hpp"                // IWYU pragma: export
#include "context/local_documents.hpp"       // IWYU pragma: export
#include "context/preset_apply.hpp"          // IWYU pragma: export
#include "context/preset_materials.hpp"      // IWYU pragma: export
#include "context/preset_rules.hpp"          // IWYU pragma: export
#include "context/presets_store.hpp"         // IWYU pragma: export
#include "context/project_context_files.hpp" // IWYU pragma: export
#include "context/project_documents.hpp"     // IWYU pragma: export
#include "context/storage_helpers.hpp"       // IWYU pragma: export
#include "context/storage_root.hpp"          // IWYU pragma: export
#include "context/storage_sweep.hpp"         // IWYU pragma: export
#include "context/project_access.hpp"        // IWYU pragma: export
#include "context/text_decoding.hpp"         // IWYU pragma: export
#include "context/context_commands.hpp"      // IWYU pragma: export
#include "context/job_preparation.hpp"       // IWYU pragma: export
#include "context/preset_operations.hpp"     // IWYU pragma: export
#include "context/project_context_edits.hpp" // IWYU pragma: export
#include "context/document_upload.hpp"       // IWYU pragma: export
