#pragma once
// The before-you-buy list.
