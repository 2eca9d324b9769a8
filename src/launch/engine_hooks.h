#pragma once
// The launcher's calls into the local AI engine: launch lets it load in the background when the
// user's AI setting allows it; stop releases the model. Neither blocks the window.
namespace tillhaven::launch {

void launch_ai_engine();
void stop_ai_engine();

}  // namespace tillhaven::launch
