// The program's messages that more than one test expects, the same in the
// Linux binary and in cipher.exe.
#pragma once
#include <string>

inline const std::string kNoPassphrase = "パスフレーズ(または鍵)が指定されませんでした。";
inline const std::string kNoInput = "入力ファイルにアクセスできません。";
inline const std::string kUnknownArgument = "不明なコマンド引数が指定されました。";
inline const std::string kSameFile = "入力ファイルと出力ファイルが同じです。";
