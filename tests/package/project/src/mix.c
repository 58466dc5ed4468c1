/* An object of the object library of the package test, calling into the other one. */

extern const char *const words[3];
int word_length(const char *word);

int mix_words(int seed)
{
    int i, total = seed;
    for (i = 0; i < 3; i++)
        total = total * 3 + word_length(words[i]);
    return total;
}
