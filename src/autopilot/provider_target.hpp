#pragma once
// The provider and model of one own-key AI request and the three API styles a request can take: the
// provider settings own them (and the rule that picks a style and its endpoint); the request code
// only reads them.

#include "providers/providers.hpp"
#include "records/enums.hpp"

namespace tolvek::autopilot {

using records::AiProvider;
using providers::ApiStyle;
using providers::ProviderRequestTarget;
using providers::api_style_endpoint;
using providers::api_style_for;
using providers::api_style_name;
using providers::provider_display_name;

}  // namespace tolvek::autopilot
