// t307v9-helper: runs the T307V9 encoder library for DoorlockInterface in a process of its own
// (EncoderHelper.h).
#include "EncoderHelper.h"
#include "T307V9Calls.h"

int main(int argc, char** argv) {
  return doorlock::EncoderHelperMain(argc, argv, doorlock::T307V9HelperName, doorlock::T307V9Calls());
}
