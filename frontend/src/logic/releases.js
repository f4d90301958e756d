// Release notes shown in the header, newest first.
export const releases = [
  {
    label: '0.1.0 (2026-12-31)',
    changes: [
      'Controller list: add, reconnect, configure and delete controllers',
      'Serial-line (9600 baud) and UDP links with a 10-second heartbeat',
      'Online status follows the controllers without reloading the page',
      'The list is kept in history.yaml and reloaded at start',
      'Browser mode: quorvel --serve opens the same pages in a browser',
      'Chinese and English texts, blue and dark themes',
      'Special-duty mode for edition 2: force run modes on many controllers at once',
    ],
  },
]
