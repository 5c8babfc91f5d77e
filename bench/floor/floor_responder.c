#define _GNU_SOURCE
/* floor_responder: the least an MCP server over standard streams can do, as
 * the benchmark's floor. It answers each line without parsing JSON: it finds
 * the request's id and method by searching the text, and answers initialize
 * with a fixed result, tools/list with the result read from the file given as
 * its argument (the same bytes pagewright sends, so that the client's share is
 * equal), lines without an id with nothing, and anything else with {}.
 *
 *   floor_responder [TOOLS_LIST_RESULT_FILE]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kInitializeResult[] =
    "{\"capabilities\":{\"tools\":{\"listChanged\":true}},\"protocolVersion\":\"2025-03-26\","
    "\"serverInfo\":{\"name\":\"floor\",\"version\":\"1\"}}";

static char* tools_list_result = "{\"tools\":[]}";
static size_t tools_list_size = 12;

static char* out;
static size_t out_size, out_cap;

static void Append(const char* bytes, size_t n) {
  if (out_size + n > out_cap) {
    out_cap = (out_size + n) * 2;
    out = realloc(out, out_cap);
    if (out == NULL) exit(1);
  }
  memcpy(out + out_size, bytes, n);
  out_size += n;
}

static void AppendText(const char* text) { Append(text, strlen(text)); }

static void Flush(void) {
  size_t done = 0;
  while (done < out_size) {
    ssize_t n = write(1, out + done, out_size - done);
    if (n <= 0) exit(0);
    done += (size_t)n;
  }
  out_size = 0;
}

/* The raw text of the "id" member's value (a number or a string), or NULL. */
static const char* FindId(const char* line, size_t size, size_t* id_size) {
  const char* end = line + size;
  const char* p = memmem(line, size, "\"id\":", 5);
  if (p == NULL) return NULL;
  p += 5;
  while (p < end && *p == ' ') ++p;
  const char* start = p;
  if (p < end && *p == '"') {
    for (++p; p < end && *p != '"'; ++p) {
      if (*p == '\\') ++p;
    }
    ++p;
  } else {
    while (p < end && *p != ',' && *p != '}' && *p != ' ') ++p;
  }
  if (p > end) return NULL;
  *id_size = (size_t)(p - start);
  return start;
}

static void Answer(const char* line, size_t size) {
  size_t id_size = 0;
  const char* id = FindId(line, size, &id_size);
  if (id == NULL) return; /* a notification */
  AppendText("{\"jsonrpc\":\"2.0\",\"id\":");
  Append(id, id_size);
  AppendText(",\"result\":");
  if (memmem(line, size, "\"method\":\"initialize\"", 21) != NULL) {
    AppendText(kInitializeResult);
  } else if (memmem(line, size, "\"method\":\"tools/list\"", 21) != NULL) {
    Append(tools_list_result, tools_list_size);
  } else {
    AppendText("{}");
  }
  AppendText("}\n");
}

static void LoadToolsList(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    exit(2);
  }
  size_t cap = 1 << 16, size = 0;
  char* text = malloc(cap);
  size_t n;
  while (text != NULL && (n = fread(text + size, 1, cap - size, f)) > 0) {
    size += n;
    if (size == cap) text = realloc(text, cap *= 2);
  }
  fclose(f);
  if (text == NULL) exit(1);
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
  tools_list_result = text;
  tools_list_size = size;
}

int main(int argc, char** argv) {
  if (argc > 1) LoadToolsList(argv[1]);
  size_t cap = 1 << 16, size = 0;
  char* buffer = malloc(cap);
  if (buffer == NULL) return 1;
  for (;;) {
    if (size == cap) {
      buffer = realloc(buffer, cap *= 2);
      if (buffer == NULL) return 1;
    }
    ssize_t n = read(0, buffer + size, cap - size);
    if (n <= 0) return 0;
    size += (size_t)n;
    /* Every whole line read so far is answered, in one write. */
    char* start = buffer;
    char* newline;
    while ((newline = memchr(start, '\n', (size_t)(buffer + size - start))) != NULL) {
      Answer(start, (size_t)(newline - start));
      start = newline + 1;
    }
    size -= (size_t)(start - buffer);
    memmove(buffer, start, size);
    Flush();
  }
}
