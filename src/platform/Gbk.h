#pragma once
// Code page 936 (GBK) is spoken at three edges only: the log file, Option.ini and the encoder
// library. Everything inside the program is UTF-8. Characters that code page 936 cannot hold
// become "?", as Windows does; bytes that are not valid GBK decode to U+FFFD.
#include <string>
#include <string_view>

namespace platform {

std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

}  // namespace platform
