/* libwget's header is C only, so the peer's extraction is wrapped here for the C++ bench. */
#include <stddef.h>
#include <wget.h>

/* Extracts the URLs of a NUL-terminated HTML text; returns how many were found. */
size_t wget_peer_extract(const char *html)
{
	wget_html_parsed_result_t *parsed = wget_html_get_urls_inline(html, NULL, NULL);
	size_t count = parsed && parsed->uris ? (size_t)wget_vector_size(parsed->uris) : 0;
	wget_html_free_urls_inline(&parsed);
	return count;
}
