#pragma once
// The verbs of the program's command line.
#include <QString>
#include <QStringList>
#include <vector>

enum class Verb { Embedding, UnregServer, RegServer, Indiv, Check, OldBoy, Quit, Show };

// Longest command line read, in characters (the rest is cut).
constexpr int kCommandLineBuffer = 260;

// The arguments after the program name joined by blanks, cut to fit the buffer
// and lower-cased.
QString CommandLineBuffer(const QStringList& arguments);

// The verbs of a buffer in the order they apply. Every "-" or "/" starts a token
// that runs to the end of the buffer; a token selects the first verb it begins
// with ("embedding"/"automation" must be the whole token). "embedding",
// "automation" and "unregserver" end the reading; after any other token the
// search goes on from the token's start.
std::vector<Verb> ReadVerbs(const QString& buffer);
