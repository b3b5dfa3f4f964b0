// The guides of the help centre: one module per area, each with its tabs. {app} is replaced by the
// program's name and {pass} by the initial password of the administrator.

const HELP_ICONS = {
  start: '<path d="M5 12h11M12 6l6 6-6 6"/><circle cx="12" cy="12" r="10"/>',
  sales: '<path d="M3 4h2l2.5 11h10L20 8H7"/><circle cx="9" cy="19" r="1.5"/><circle cx="17" cy="19" r="1.5"/>',
  cash: '<rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="12" cy="12" r="3"/><path d="M6 9v6M18 9v6"/>',
  stock: '<path d="M3 7l9-4 9 4-9 4-9-4z"/><path d="M3 7v10l9 4 9-4V7M12 11v10"/>',
  customers: '<circle cx="9" cy="8" r="3.5"/><path d="M2 20c0-4 3-6 7-6s7 2 7 6"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14c2.5.6 4 2.6 4 6"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>',
  phone: '<rect x="6" y="2" width="12" height="20" rx="2"/><path d="M10 18h4"/>',
  problems: '<circle cx="12" cy="12" r="10"/><path d="M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17h.01"/>',
  practices: '<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5l8-3z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>',
};

const HELP_MODULES = [
  {
    id: 'inicio',
    icon: 'start',
    title: 'Primeros pasos',
    summary: 'Ingreso, menu principal y flujo del dia',
    lead: 'Lo basico para empezar a trabajar con {app}.',
    sections: [
      {
        title: 'Ingresar',
        html: `<ol>
<li>Abre {app}. En el PC se abre solo en su propia ventana; en el celular usa el enlace seguro (ver "Celular y camara").</li>
<li>Elige tu <strong>Usuario</strong> en la lista y escribe tu <strong>Clave</strong>. Pulsa <strong>Ingresar</strong>.</li>
<li>En una instalacion nueva el usuario es <code>admin</code> y la clave inicial es <code>{pass}</code>.</li>
<li>La primera vez el sistema te pide <strong>cambiar la clave</strong>: escribe la clave actual y dos veces la nueva (minimo 8 caracteres). Desde ese momento solo vale la clave nueva.</li>
</ol>
<p class="help-tip">Consejo: cada persona debe tener su propio usuario. Asi cada venta y cada caja quedan a nombre de quien la hizo.</p>`,
      },
      {
        title: 'El menu',
        html: `<p>En la barra de arriba estan las secciones. Solo ves las que tu usuario tiene permitidas:</p>
<ul>
<li><strong>Ventas</strong>: registrar ventas y cobrar.</li>
<li><strong>Inventario</strong>: productos, precios, existencias y reportes.</li>
<li><strong>Clientes</strong>: clientes, credito y abonos.</li>
<li><strong>Cuadre de caja</strong>: abrir y cerrar caja, cierres y reportes.</li>
<li><strong>Configuracion</strong>: datos del negocio, usuarios, impresora y ticket (solo administradores).</li>
<li><strong>Ayuda</strong>: estas guias.</li>
</ul>
<p>A la derecha ves tu usuario, tu rol y el boton <strong>Salir</strong> para cerrar tu sesion.</p>`,
      },
      {
        title: 'Flujo del dia',
        html: `<ol>
<li>Al empezar el turno, <strong>abre tu caja</strong> con el dinero inicial (base).</li>
<li>Durante el dia registra las <strong>ventas</strong>, los <strong>abonos</strong> de clientes y las <strong>salidas</strong> de dinero.</li>
<li>Al terminar, cuenta el dinero y haz el <strong>cierre de caja</strong> en "Cuadre de caja".</li>
<li>Revisa los reportes del dia y sal con <strong>Salir</strong>.</li>
</ol>
<p class="help-tip">Si sales con la caja abierta, el sistema te lo recuerda antes de cerrar la sesion.</p>`,
      },
    ],
  },
  {
    id: 'ventas',
    icon: 'sales',
    title: 'Ventas',
    summary: 'Cobrar, tipos de pago e historial',
    lead: 'Como registrar una venta desde que llega el cliente hasta que se lleva su recibo.',
    sections: [
      {
        title: 'Armar la venta',
        html: `<ol>
<li>Entra a <strong>Ventas</strong>. El cursor queda en el campo <strong>Codigo de barras</strong>.</li>
<li>Pasa el lector por el codigo del producto, o escribelo y pulsa <strong>Agregar</strong>. Tambien puedes buscar por nombre.</li>
<li>Cambia la cantidad en la columna <strong>Cant.</strong> si el cliente lleva varias unidades. Con <strong>Quitar</strong> sacas un producto.</li>
<li>Si atiendes a varios clientes a la vez, usa <strong>Nueva venta</strong>: cada venta queda en su propia pestana.</li>
</ol>
<p class="help-tip">Mientras un producto esta en una venta abierta queda apartado: otro cajero no puede vender esas mismas unidades.</p>`,
      },
      {
        title: 'Cobrar',
        html: `<ol>
<li>Pulsa <strong>Cobrar</strong>. Se abre la ventana de pago con el total.</li>
<li>Elige el tipo de pago: <strong>contado</strong> (efectivo, transferencia, tarjeta o mixto), <strong>credito</strong> o una parte a credito.</li>
<li>En efectivo escribe cuanto entrega el cliente y el sistema calcula el cambio.</li>
<li>Para vender a credito elige el cliente; la deuda queda en su cartera.</li>
<li>Confirma. El recibo se imprime y, si hay cajon de dinero, se abre.</li>
</ol>
<p class="help-tip">Para vender necesitas tener tu caja abierta.</p>`,
      },
      {
        title: 'Salidas y proveedores',
        html: `<p>Cuando pagas a un proveedor o sacas dinero de la caja, registralo con <strong>Salidas</strong>:</p>
<ol>
<li>Elige como se paga (efectivo u otro medio) y escribe el valor.</li>
<li>Escribe una justificacion clara, por ejemplo "pago proveedor de gaseosas".</li>
<li>Guarda. La salida se descuenta del efectivo esperado en tu cierre.</li>
</ol>`,
      },
      {
        title: 'Historial y anulaciones',
        html: `<ul>
<li>Con <strong>Historial</strong> ves las ventas del dia y abres el detalle de cada una.</li>
<li>Desde el detalle puedes volver a imprimir el recibo.</li>
<li>Quien tiene permiso puede <strong>anular</strong> una venta: los productos vuelven al inventario y, si fue a credito, se descuenta de la cartera del cliente.</li>
</ul>
<p class="help-tip">Anula solo cuando la venta de verdad no se hizo; cada anulacion queda registrada.</p>`,
      },
    ],
  },
  {
    id: 'caja',
    icon: 'cash',
    title: 'Cuadre de caja',
    summary: 'Abrir, cerrar, descuadres y reportes',
    lead: 'Cada cajero trabaja con su propia caja: la abre al empezar y la cierra al terminar.',
    sections: [
      {
        title: 'Abrir caja',
        html: `<ol>
<li>Al entrar a vender, si tu caja no esta abierta, el sistema te pide abrirla.</li>
<li>Cuenta el dinero inicial (base) y escribelo.</li>
<li>Confirma. Desde ahi tus ventas, abonos y salidas quedan en tu caja.</li>
</ol>
<p class="help-tip">Cada cajero tiene su propia caja: las ventas necesitan una caja abierta a nombre de quien vende.</p>`,
      },
      {
        title: 'Cerrar y cuadrar',
        html: `<ol>
<li>Entra a <strong>Cuadre de caja</strong> y abre <strong>Cuadre del dia</strong>.</li>
<li>Cuenta el efectivo que hay en la caja y escribelo, junto con lo recibido por transferencia y tarjeta.</li>
<li>Revisa el detalle y registra el cierre.</li>
<li>Si lo contado no coincide con lo esperado, el sistema lo marca como <strong>descuadre</strong>.</li>
<li>Puedes imprimir el documento del cierre para firmarlo.</li>
</ol>`,
      },
      {
        title: 'Cajas pendientes',
        html: `<p>En <strong>Cajas pendientes</strong> aparecen los cajeros con una caja abierta sin cerrar.</p>
<ul>
<li>Si una caja quedo abierta de un dia anterior, el sistema la muestra como pendiente y pide cerrarla.</li>
<li>Un administrador puede cerrar la caja de otro cajero desde este panel.</li>
</ul>`,
      },
      {
        title: 'Descuadres',
        html: `<p>Un descuadre es la diferencia entre lo contado y lo esperado en un cierre.</p>
<ul>
<li>En <strong>Descuadres</strong> ves los cierres con sobrante o faltante.</li>
<li>Revisa ventas, abonos y salidas del turno para encontrar la causa.</li>
</ul>
<p class="help-tip">Contar con calma y registrar cada salida evita la mayoria de los descuadres.</p>`,
      },
      {
        title: 'Reportes',
        html: `<ul>
<li><strong>Historial de cierres</strong>: cierres guardados y su detalle.</li>
<li><strong>Ventas por fecha</strong>: las ventas de un dia.</li>
<li><strong>Reporte por periodo</strong>: resumen entre dos fechas.</li>
<li><strong>Productos vendidos</strong> y <strong>Ventas por categorias</strong>: que se vende mas.</li>
</ul>
<p>Los reportes se pueden imprimir en la impresora de la oficina.</p>`,
      },
    ],
  },
  {
    id: 'inventario',
    icon: 'stock',
    title: 'Inventario',
    summary: 'Productos, precios, reportes e importacion',
    lead: 'Todo sobre el catalogo de productos y sus existencias.',
    sections: [
      {
        title: 'Catalogo',
        html: `<ul>
<li>En <strong>Inventario</strong> ves todos los productos con su codigo, nombre, categoria, existencia y precio.</li>
<li>Busca por nombre o por codigo de barras.</li>
<li>Los productos con existencia por debajo del minimo se resaltan para que sepas que pedir.</li>
</ul>`,
      },
      {
        title: 'Crear y actualizar',
        html: `<ol>
<li>Pulsa crear producto. Escribe o escanea el <strong>codigo de barras</strong> (solo numeros).</li>
<li>Escribe el nombre, elige la categoria y el proveedor.</li>
<li>Escribe la existencia, el minimo, el costo y el precio de venta en pesos.</li>
<li>Guarda. Para cambiar un producto, abrelo desde la lista y edita sus datos.</li>
</ol>
<p class="help-tip">Para corregir existencias usa el <strong>ajuste de inventario</strong>: cada cambio queda registrado como movimiento.</p>`,
      },
      {
        title: 'Reportes',
        html: `<ul>
<li>Consulta las existencias, los productos bajo el minimo y los movimientos de inventario.</li>
<li>Cada entrada, venta, anulacion o ajuste deja un movimiento con fecha y usuario.</li>
</ul>`,
      },
      {
        title: 'Importar y exportar',
        html: `<ol>
<li>Exporta el catalogo a una hoja de calculo para revisarlo o editarlo.</li>
<li>Importa un archivo (hoja de calculo o CSV) con las columnas Codigo y Producto como minimo.</li>
<li>Elige el modo: <strong>Actualizar y agregar</strong>, <strong>Solo agregar nuevos</strong> o <strong>Reemplazar todo</strong>.</li>
<li>Revisa el resumen: productos creados, actualizados, omitidos y filas con error.</li>
</ol>
<p class="help-tip">"Reemplazar todo" quita los productos que no esten en el archivo. Usalo solo si el archivo tiene el catalogo completo.</p>`,
      },
    ],
  },
  {
    id: 'clientes',
    icon: 'customers',
    title: 'Clientes y cartera',
    summary: 'Credito, abonos y control de saldos',
    lead: 'Como llevar el credito de tus clientes sin cuadernos.',
    sections: [
      {
        title: 'Crear cliente',
        html: `<ol>
<li>Entra a <strong>Clientes</strong> y crea un cliente nuevo.</li>
<li>Escribe su nombre, documento y telefono.</li>
<li>Si le vas a fiar, define su cupo de credito.</li>
<li>Guarda. El cliente ya aparece al cobrar una venta a credito.</li>
</ol>`,
      },
      {
        title: 'Saldos y abonos',
        html: `<ol>
<li>Busca al cliente y mira su saldo pendiente.</li>
<li>Cuando pague, registra un <strong>abono</strong> con el valor recibido.</li>
<li>El saldo baja de inmediato y el abono entra a tu caja.</li>
</ol>
<p class="help-tip">Para registrar abonos en efectivo necesitas tener tu caja abierta.</p>`,
      },
      {
        title: 'Resumen de cartera',
        html: `<ul>
<li>El resumen muestra cuanto te deben en total y que clientes tienen saldo.</li>
<li>Revisalo cada semana para cobrar a tiempo.</li>
</ul>`,
      },
      {
        title: 'Ventas a credito',
        html: `<ol>
<li>En <strong>Ventas</strong>, al cobrar, elige <strong>credito</strong> o una parte a credito.</li>
<li>Elige el cliente. La venta suma a su saldo.</li>
<li>Si el cliente supera su cupo, el sistema no deja fiarle mas.</li>
</ol>`,
      },
    ],
  },
  {
    id: 'configuracion',
    icon: 'settings',
    title: 'Configuracion',
    summary: 'Negocio, usuarios, impresora y ticket',
    lead: 'Ajustes que hace el administrador.',
    sections: [
      {
        title: 'Negocio y categorias',
        html: `<ul>
<li>Escribe el nombre, NIT, direccion y telefono del negocio: salen en los recibos y documentos impresos.</li>
<li>Crea las <strong>categorias</strong> de productos (por ejemplo bebidas, aseo, granos) para ordenar el inventario y los reportes.</li>
</ul>`,
      },
      {
        title: 'Usuarios y permisos',
        html: `<ol>
<li>Crea un usuario para cada persona, con su rol: administrador, cajero o inventario.</li>
<li>Para un cajero escribe nombre, apellidos y documento.</li>
<li>Marca los permisos de cada usuario: solo vera las secciones que le permitas.</li>
<li>Si alguien deja de trabajar contigo, desactiva su usuario.</li>
</ol>
<p class="help-tip">Siempre debe quedar al menos un administrador activo.</p>`,
      },
      {
        title: 'Impresora y ticket',
        html: `<ol>
<li>Elige la impresora de recibos (USB, red o puerto) y el ancho del papel.</li>
<li>Haz una impresion de prueba.</li>
<li>Escribe los mensajes que salen al final del ticket (hasta 5 lineas).</li>
<li>Si tienes cajon de dinero conectado a la impresora, activalo para que abra al cobrar.</li>
</ol>`,
      },
      {
        title: 'Datos de prueba y ayuda',
        html: `<ul>
<li>Puedes crear productos de prueba para practicar antes de cargar tu inventario real, y quitarlos despues.</li>
<li>El interruptor de ayuda muestra u oculta el boton <strong>Ayuda</strong> para todos los usuarios.</li>
</ul>`,
      },
    ],
  },
  {
    id: 'celular',
    icon: 'phone',
    title: 'Celular y camara',
    summary: 'Acceso por red local y escaneo',
    lead: 'Usa {app} desde el celular o la tableta en la misma red Wi-Fi del PC.',
    sections: [
      {
        title: 'Conectar el celular',
        html: `<ol>
<li>Conecta el celular a la misma red Wi-Fi del PC.</li>
<li>En el PC, un administrador ve en <strong>Configuracion</strong> el enlace seguro (empieza por https) y un codigo QR.</li>
<li>Abre el enlace en el celular o escanea el QR.</li>
<li>El navegador dira que la conexion no es privada: elige <strong>Avanzado</strong> y luego <strong>Continuar</strong>. Es normal en red local.</li>
<li>Ingresa con tu usuario y clave.</li>
</ol>`,
      },
      {
        title: 'Usar la camara',
        html: `<ol>
<li>Pulsa el boton de camara junto a un campo de codigo de barras.</li>
<li>Permite el uso de la camara cuando el navegador lo pregunte.</li>
<li>Apunta al codigo de barras y mantenlo quieto: al leerlo, el codigo se escribe solo.</li>
<li>Si no lee, usa <strong>Tomar foto</strong> o escribe el codigo a mano.</li>
</ol>
<p class="help-tip">La camara solo funciona con el enlace seguro (https). Si abriste el enlace normal, el sistema te ofrece el seguro.</p>`,
      },
    ],
  },
  {
    id: 'problemas',
    icon: 'problems',
    title: 'Problemas frecuentes',
    summary: 'Soluciones rapidas a dudas comunes',
    lead: '',
    sections: [
      {
        title: 'Preguntas frecuentes',
        html: `<dl class="help-faq">
<dt>No me deja vender.</dt><dd>Revisa que tu caja este abierta. Si hay una caja pendiente de un dia anterior, cierrala primero.</dd>
<dt>Olvide mi clave.</dt><dd>Pide a un administrador que te asigne una clave nueva desde Configuracion.</dd>
<dt>No veo una seccion del menu.</dt><dd>Tu usuario no tiene ese permiso. Un administrador puede darselo.</dd>
<dt>El recibo no sale.</dt><dd>Revisa que la impresora este encendida, con papel y bien configurada. Haz una impresion de prueba.</dd>
<dt>La camara no abre en el celular.</dt><dd>Usa el enlace seguro (https) y permite la camara en el navegador.</dd>
<dt>El sistema dice "No autenticado".</dt><dd>Tu sesion termino. Vuelve a ingresar con tu usuario.</dd>
</dl>`,
      },
    ],
  },
  {
    id: 'practicas',
    icon: 'practices',
    title: 'Buenas practicas',
    summary: 'Seguridad, orden y respaldos',
    lead: '',
    sections: [
      {
        title: 'Recomendaciones',
        html: `<ul>
<li>Copia con frecuencia la carpeta <code>data</code> del programa a una memoria USB o a la nube: ahi esta toda la informacion del negocio.</li>
<li>Nunca borres el archivo <code>data/pos.db</code>: es la base de datos con tus ventas, productos y clientes.</li>
<li>Cada persona con su propio usuario y una clave que nadie mas conozca.</li>
<li>Abre y cierra la caja todos los dias, aunque no haya muchas ventas.</li>
<li>Registra cada salida de dinero en el momento.</li>
<li>Cierra la sesion con <strong>Salir</strong> cuando te retires del equipo.</li>
</ul>`,
      },
    ],
  },
];
