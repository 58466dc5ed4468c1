/* The program of the package test: it calls into every object of both libraries. */

int count_up(int n);
int table_sum(int k);
int word_length(const char *word);
int mix_words(int seed);

int mainCRTStartup(void)
{
    return count_up(7) + table_sum(3) + word_length("stripped") + mix_words(5);
}
