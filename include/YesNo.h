// The operator's yes/no answer. Prints `prompt` followed by "(yes/no)? " on
// the standard output and reads one line from the standard input: "y" or
// "yes" is yes, "n" or "no" is no (either case, blanks ignored);
// anything else asks again. The end of the input, or a read error, is no.
#pragma once

void yesNo(const char* prompt, bool& yes);
