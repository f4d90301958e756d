// Release notes shown in the header, newest first, in both languages.
export const releases = [
  {
    label: '0.1.0 (2026-12-31)',
    changes: {
      zhCn: [
        '信号机列表：添加、重连、配置和删除信号机',
        '串口（9600 波特）与 UDP 连接，每 10 秒心跳',
        '在线状态自动刷新，无需重新加载页面',
        '列表保存在 history.yaml，启动时重新载入',
        '浏览器模式：quorvel --serve 在浏览器中打开同样的页面',
        '中文与英文界面，蓝色与暗黑主题',
        '第 2 版的特勤控制：同时对多台信号机指定运行模式',
      ],
      en: [
        'Controller list: add, reconnect, configure and delete controllers',
        'Serial-line (9600 baud) and UDP links with a 10-second heartbeat',
        'Online status follows the controllers without reloading the page',
        'The list is kept in history.yaml and reloaded at start',
        'Browser mode: quorvel --serve opens the same pages in a browser',
        'Chinese and English texts, blue and dark themes',
        'Special-duty mode for edition 2: force run modes on many controllers at once',
      ],
    },
  },
]
