// Texts of the frame: the connection banner and the selection a screen needs, one group in each
// catalogue.
export default {
  zhCn: {
    no_selection: '该页面需要先选择信号机，已返回列表。',
    stale_tag: '状态未知',
    down: '与 Quorvel 程序的连接已断开：程序可能已停止。页面显示的是 {time} 的状态，不再更新。正在重试……',
    refused: '程序拒绝了此页面的访问令牌：它可能已用新令牌重新启动。页面显示的是 {time} 的状态，不再更新。',
    events: '实时更新已中断（事件流被拒绝或断开）：列表和在线状态可能已过时。正在重试……',
    back: '已重新连接到程序，列表已重新读取。',
    retry: '立即重试',
    reconnect: '重新连接',
    reconnect_title: '重新连接',
    reconnect_prompt: '请粘贴 quorvel --serve 本次启动时打印的地址（含 #token=）：',
    reconnect_invalid: '该地址中没有访问令牌',
  },
  en: {
    no_selection: 'This screen needs a device: choose one on the list.',
    stale_tag: 'Status unknown',
    down: 'Lost the connection to the Quorvel program: it may have stopped. This page shows the state as of {time} and is no longer updated. Retrying…',
    refused: 'The program refused this page\'s access token: it may have been restarted with a new one. This page shows the state as of {time} and is no longer updated.',
    events: 'Live updates stopped (the event stream was refused or dropped): the list and the online states may be out of date. Retrying…',
    back: 'Connected to the program again; the list was read again.',
    retry: 'Retry now',
    reconnect: 'Reconnect',
    reconnect_title: 'Reconnect',
    reconnect_prompt: 'Paste the address quorvel --serve printed when it started this time (with #token=):',
    reconnect_invalid: 'This address holds no access token',
  },
}
