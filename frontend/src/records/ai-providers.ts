// Who answers: the user's own providers with their keys and models, and the platform's routing
// record of profiles, groups and the calls of the last workflow.
import type {
  AiRoutingCall as GeneratedAiRoutingCall,
  AiRoutingGroup as GeneratedAiRoutingGroup,
  AiRoutingProfile as GeneratedAiRoutingProfile,
  AiRoutingRoute as GeneratedAiRoutingRoute,
  AiRoutingSettings as GeneratedAiRoutingSettings,
  ByokSettingsView,
  ProviderSettingsView,
} from "./contract.generated";

export type OwnKeyProvider = ProviderSettingsView;
export type OwnKeySettings = ByokSettingsView;

export type AiRoutingProfile = GeneratedAiRoutingProfile;
export type AiRoutingRoute = GeneratedAiRoutingRoute;
export type AiRoutingGroup = GeneratedAiRoutingGroup;
export type AiRoutingCall = GeneratedAiRoutingCall;
export type AiRoutingSettings = GeneratedAiRoutingSettings;
