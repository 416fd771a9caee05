// The state of the board's two network interfaces (station and access point) behind our network
// module. The main thread keeps it, because it outlives an interpreter and a soft reset (only
// machine.reset() turns the network off); the worker changes it and sends it back whole.

// The interfaces at power-on: both off; the station's address is the board's own.
export function freshNet(ip) {
  return [
    {
      active: false,
      connected: false,
      ssid: '',
      key: '',
      ifconfig: [ip, '255.255.255.0', gateway(ip), gateway(ip)].join(','),
    },
    {
      active: false,
      connected: false,
      ssid: 'ESP_5A7E1B',
      key: '',
      ifconfig: '192.168.4.1,255.255.255.0,192.168.4.1,208.67.222.222',
    },
  ];
}

function gateway(ip) {
  return ip.includes('.') ? ip.replace(/\.\d+$/, '.1') : ip;
}

// A value as the network module reads it: flags as '1' or '0', the rest as text.
export function netGet(net, iface, key) {
  const s = net[iface];
  if (key === 'active') return s.active ? '1' : '0';
  if (key === 'connected') return s.connected ? '1' : '0';
  return String(s[key] ?? '');
}

// Sets a value; `log(line)` gets the wifi lines of the board's log.
export function netSet(net, iface, key, value, log) {
  const s = net[iface];
  const name = iface === 0 ? 'sta' : 'ap';
  if (key === 'active') {
    const on = value === '1';
    if (s.active !== on) log(`wifi ${name} ${on ? 'up' : 'down'}`);
    s.active = on;
    if (!on) s.connected = false;
  } else if (key === 'connected') {
    const on = value === '1';
    if (on && !s.connected) log(`wifi ${name} join ${JSON.stringify(s.ssid ?? '')}`);
    s.connected = on;
  } else {
    s[key] = value;
  }
}
