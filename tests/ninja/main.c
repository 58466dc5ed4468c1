/* The program of the Ninja build test: its entry point, calling into the other object. */

extern const char *const words[3];
int word_length(const char *word);

static int weights[3] = {2, 3, 5};

int mainCRTStartup(void)
{
    int i, total = 0;
    for (i = 0; i < 3; i++)
        total += weights[i] * word_length(words[i]);
    return total;
}
