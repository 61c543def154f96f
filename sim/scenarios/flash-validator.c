/* flash-validator: a validator (inner file 3) as release engineers ship them,
 * a static ARM program, for rehearsals on the simulated router. It takes the
 * database (inner file 4) as its argument:
 *
 *   zel-flash-db 1
 *   release 2.0.1.4          the release it installs into /etc/zel_version
 *   partition mtd2           the NAND partition the image goes to
 *   run COMMAND              a shell command to run first (any number)
 *   image                    the image follows, to the end of the file
 *
 * It runs the commands, erases as many erase blocks of the partition as the
 * image needs (the erase size read from sysfs), writes the image with
 * nandwrite, then records the release. Exit status 0 when all of that
 * worked, 1 when something failed, 2 when the database is not one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#define MAX_LINE 512

static int fail(const char* what) {
    fprintf(stderr, "flash-validator: %s\n", what);
    return 1;
}

static int run(const char* command) {
    printf("flash-validator: running %s\n", command);
    fflush(stdout);
    int status = system(command);
    if (status == 0) return 1;
    fprintf(stderr, "flash-validator: '%s' failed (exit status %d)\n", command,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

static long erase_size(const char* partition) {
    char path[128];
    snprintf(path, sizeof path, "/sys/class/mtd/%s/erasesize", partition);
    FILE* file = fopen(path, "r");
    long size = 0;
    if (file == NULL || fscanf(file, "%ld", &size) != 1) size = 0;
    if (file != NULL) fclose(file);
    return size;
}

/* The image, from the database's current position, into `path`. */
static long copy_image(FILE* database, const char* path) {
    FILE* out = fopen(path, "wb");
    if (out == NULL) return -1;
    char buffer[4096];
    long total = 0;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, database)) > 0) {
        if (fwrite(buffer, 1, got, out) != got) total = -1;
        if (total >= 0) total += (long)got;
    }
    if (fclose(out) != 0) total = -1;
    return total;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: flash-validator DATABASE") + 1;
    FILE* database = fopen(argv[1], "rb");
    if (database == NULL) return fail("cannot open the database") + 1;
    char line[MAX_LINE];
    if (fgets(line, sizeof line, database) == NULL || strcmp(line, "zel-flash-db 1\n") != 0) {
        return fail("not a flash database") + 1;
    }
    char release[64] = "";
    char partition[32] = "";
    int image = 0;
    while (!image && fgets(line, sizeof line, database) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "release ", 8) == 0) {
            snprintf(release, sizeof release, "%.63s", line + 8);
        } else if (strncmp(line, "partition ", 10) == 0) {
            snprintf(partition, sizeof partition, "%.31s", line + 10);
        } else if (strncmp(line, "run ", 4) == 0) {
            if (!run(line + 4)) return 1;
        } else if (strcmp(line, "image") == 0) {
            image = 1;
        }
    }
    if (!image || release[0] == '\0' || partition[0] == '\0') {
        return fail("the database lacks its release, partition or image") + 1;
    }

    /* The image beside the database, in the staging directory. */
    char image_path[512];
    const char* slash = strrchr(argv[1], '/');
    int const directory = slash != NULL ? (int)(slash - argv[1] + 1) : 0;
    snprintf(image_path, sizeof image_path, "%.*sflash-image", directory, argv[1]);
    long const length = copy_image(database, image_path);
    fclose(database);
    long const block = erase_size(partition);
    if (length <= 0 || block <= 0) return fail("no image, or no erase size for the partition");

    char command[1024];
    snprintf(command, sizeof command, "flash_erase /dev/%s 0 %ld", partition,
             (length + block - 1) / block);
    int ok = run(command);
    snprintf(command, sizeof command, "nandwrite -p /dev/%s %s", partition, image_path);
    ok = ok && run(command);
    remove(image_path);
    if (!ok) return 1;

    FILE* version = fopen("/etc/zel_version", "w");
    if (version == NULL || fprintf(version, "%s\n", release) < 0 || fclose(version) != 0) {
        return fail("cannot write /etc/zel_version");
    }
    printf("flash-validator: %ld bytes written to /dev/%s, release %s installed\n", length,
           partition, release);
    return 0;
}
