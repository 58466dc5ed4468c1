/* An object of the object library of the package test. */

const char *const words[3] = {"debug", "symbols", "removed"};

int word_length(const char *word)
{
    int n = 0;
    while (word[n] != 0)
        n++;
    return n;
}
