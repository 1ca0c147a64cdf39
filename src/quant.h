#pragma once
// 16-bit network used by every search evaluation (filled by the evaluation
// subsystem). State::evaluate, State::initialize_nnue and State::head_index
// are declared in state.h.
