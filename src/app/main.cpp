// placeholder: the composition root comes with the start-up window.
int main() { return 0; }
