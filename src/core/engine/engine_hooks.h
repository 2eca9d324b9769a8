#pragma once
// Starting and stopping the local AI engine: the launcher starts it when the user's AI setting
// allows it, a settings update turns it on or off, and the launcher stops it on the way out.
// Starting lets the model load in the background; neither call blocks.
namespace tillhaven::engine {

void launch_ai_engine();
void stop_ai_engine();
// Whether the engine was last asked to run (false until launched).
bool ai_engine_wanted();

}  // namespace tillhaven::engine
