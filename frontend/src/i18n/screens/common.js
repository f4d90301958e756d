// Texts of the basic-settings screen, one group in each catalogue.
export default {
  zhCn: {
    set_computer_time: '设为电脑时间',
    set_computer_time_tip: '把电脑当前的时间写入信号机',
    drift: '与电脑时钟相差',
    drift_tip: '按读取到的信号机时间与应答到达时电脑的时间计算',
    unit_d: '天',
    unit_h: '小时',
    unit_min: '分',
    unit_s: '秒',
  },
  en: {
    set_computer_time: 'Set to computer time',
    set_computer_time_tip: "Writes the computer's current time to the device",
    drift: "Off the computer's clock by",
    drift_tip: "The device time read, against the computer's clock when the answer came",
    unit_d: 'd',
    unit_h: 'h',
    unit_min: 'min',
    unit_s: 's',
  },
}
