/* The second object of the Ninja build test: data and a function that the entry point uses. */

const char *const words[3] = {"debug", "symbols", "stripped"};

int word_length(const char *word)
{
    int n = 0;
    while (word[n] != 0)
        n++;
    return n;
}
