/* Runs the C example of the README on a real landmark set: the build copies the block after
 * the "readme-c-example" marker into readme_example.inc, included below as it is. */
#include <stdio.h>
#include <string.h>

#include "face_fit/face_fit.h"

/* The 68 points of a .pts file; 1 when all were read. */
static int read_pts(const char* path, float* points) {
    FILE* file = fopen(path, "r");
    char line[256];
    int n = 0;
    if (!file) return 0;
    while (n < 68 && fgets(line, sizeof line, file)) {
        float x, y;
        if (!strchr(line, ':') && sscanf(line, "%f %f", &x, &y) == 2) {
            points[2 * n] = x;
            points[2 * n + 1] = y;
            ++n;
        }
    }
    fclose(file);
    return n == 68;
}

int main(int argc, char** argv) {
    float landmarks[136];
    if (argc != 2 || !read_pts(argv[1], landmarks)) {
        fprintf(stderr, "usage: readme_example FILE.pts (68 points)\n");
        return 2;
    }
    {
#include "readme_example.inc"
    }
    return 0;
}
